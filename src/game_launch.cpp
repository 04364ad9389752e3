// game_launch.cpp: runs the built game. play() rotates the game's log, gives a first run
// its one-time options, hides the launcher's window and blocks until the game and
// everything it started have ended; a game that cannot start or stops unexpectedly
// brings the window back on the crashed screen, any other end of the game ends the
// launcher too.

#include "launcher.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The window back, on the crashed screen that failure() has set.
static int
back(SDL_Window *win)
{
	SDL_ShowWindow(win);
	SDL_RaiseWindow(win);
	return 1;
}

// A game that could not be started, and why: a missing file is rebuilt by "Build",
// which "Play Again" would only meet again. logged: its log holds the "cannot run" line.
static int
not_started(SDL_Window *win, int logged, int e)
{
	// TRANSLATORS: %s is the system's reason, in its own words ("No such file or
	// directory").
	(void)failure(GAME_CRASHED | (logged ? 0 : NO_LOG), tr("The game could not start: %s."),
		strerror(e));
	S.rebuild = e == ENOENT;
	return back(win);
}

// A wrapper script that runs the game reports a crash as 128 plus the signal.
static int
crash_status(int code)
{
	switch (code - 128) {
	case SIGSEGV:
	case SIGABRT:
	case SIGBUS:
	case SIGFPE:
	case SIGILL:
	case SIGKILL:
		return 1;
	default:
		return 0;
	}
}

// Waits for the game's first process and then for every process of the game's that the
// launcher inherited as a subreaper, until none is left. Returns 1 with the first one's
// wait status in *status, 0 when its wait failed (never to be taken for a normal end).
static int
reap_game(pid_t game, int *status)
{
	int ok = 0;
	for (;;) {
		int st = 0;
		pid_t p = waitpid(-1, &st, 0);
		if (p < 0 && errno == EINTR)
			continue;
		if (p < 0)
			return ok;  // ECHILD: the last of them has ended
		if (p == game) {
			*status = st;
			ok = 1;
		}
	}
}

// Whether this is the game's first run, that is no marker is there: an empty regular
// file in the data folder, made now, whatever the run's outcome. Never through a link:
// a link or anything else but a regular file at its name is no marker, and is removed
// for it (open_fresh). A marker that cannot be made leaves every run a first one.
static int
first_run()
{
	int home = open_home();
	if (home < 0)
		return 1;
	struct stat st;
	int first = fstatat(home, ".launched", &st, AT_SYMLINK_NOFOLLOW) != 0 ||
		!S_ISREG(st.st_mode);
	int fd = first ? open_fresh(home, ".launched") : -1;
	if (fd >= 0)
		(void)close(fd);
	(void)close(home);
	return first;
}

// Moves bkf.log to bkf.1.log in the logs folder, and opens it afresh when wanted
// (open_fresh). Where the move fails, the old name still holds the last run's log, or
// whatever was put there: it is not written. Returns the descriptor, or -1 with why
// filled in when it was wanted.
static int
game_log(int wanted, char *why, size_t size)
{
	int dir = open_logs();
	if (dir < 0) {
		snprintf(why, size, "%s", strerror(errno));
		return -1;
	}
	int fd = -1;
	if (renameat(dir, "bkf.log", dir, "bkf.1.log") != 0 && errno != ENOENT)
		snprintf(why, size, "bkf.1.log: %s", strerror(errno));  // the system's words
	else if (wanted && (fd = open_fresh(dir, "bkf.log")) < 0)
		snprintf(why, size, "%s", errno == ENXIO ? tr("it is not a regular file") : strerror(errno));
	(void)close(dir);
	if (!wanted)
		why[0] = '\0';
	return fd;
}

// Returns 1 when the launcher goes on with the crashed screen, 0 when the game ended
// normally and the launcher is to end with it.
int
play(SDL_Window *win, int argc, char **argv)
{
	char exe[1200], game[1200];
	constexpr int home = (int)sizeof g_home - 1;

	snprintf(exe, sizeof exe, "%.*s/build/host/bkf", home, g_home);
	snprintf(game, sizeof game, "%.*s/game", home, g_home);
	// The game's output goes to its log unless the launcher runs on a terminal; the log
	// is opened here, as everything the forked child needs is made before the fork. A
	// log that cannot be written safely is said, on stderr and on a crashed screen in
	// place of the folder, and the output goes nowhere.
	char why[160] = "";
	S.game_log_why[0] = '\0';
	S.rebuild = 0;
	int fd = game_log(!isatty(2), why, sizeof why);
	int logged = fd >= 0;
	if (why[0]) {
		fprintf(stderr, "launcher: %s/bkf.log cannot be written (%s); the game's output "
			"is not kept\n", g_logs, why);
		snprintf(S.game_log_why, sizeof S.game_log_why, "%.127s", why);
		fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	}

	// 64 slots: the fixed ones, the first-run options, the launcher's own arguments as
	// long as the one before went into slot 61 or lower, and the null after the last.
	const char *args[64];
	int n = 0;
	args[n++] = exe;
	args[n++] = "--game";
	args[n++] = game;
	args[n++] = "--run";
	if (first_run()) {
		args[n++] = "--resolution";
		args[n++] = "native";
	}
	for (int i = 1; i < argc && n <= 62; i++)
		args[n++] = argv[i];
	args[n] = nullptr;

	char fail[1220];  // "cannot run " and the longest executable path
	snprintf(fail, sizeof fail, "cannot run %.1199s: ", exe);
	Spawn sp = {args, environ, fail, -1, fd, fd, 0, 0};  // the launcher's own input

	SDL_HideWindow(win);
	SDL_PumpEvents();

	// While the game runs, and only then, the launcher is a subreaper: a process that
	// the game leaves behind (a game that forks twice to detach) becomes the launcher's
	// child instead of init's, and the claim on the data folder lasts until the last of
	// them has ended. No other child of the launcher's runs meanwhile: a game is played
	// only once a build has ended. Without it (an old kernel) only the first is waited for.
	(void)prctl(PR_SET_CHILD_SUBREAPER, 1);
	int ran;
	session_game(1);
	sp.envp = environ;  // as it is now
	pid_t pid = spawn(&sp, &ran);
	int e = errno;
	session_game(0);
	if (fd >= 0)
		(void)close(fd);
	int ws = 0;
	int ok = pid > 0 && reap_game(pid, &ws);
	(void)prctl(PR_SET_CHILD_SUBREAPER, 0);
	if (pid < 0)
		return not_started(win, 0, e);
	if (ran)
		return not_started(win, logged, ran);  // its log holds the "cannot run" line

	// A wait that fails says nothing of how the game ended: not a normal end.
	int unlogged = logged ? 0 : NO_LOG;
	if (!ok || WIFSIGNALED(ws) || (WIFEXITED(ws) && (WEXITSTATUS(ws) == 3 ||
		crash_status(WEXITSTATUS(ws))))) {
		(void)failure(GAME_CRASHED | unlogged, "%s", tr("The game stopped unexpectedly."));
		return back(win);
	}
	if (WIFEXITED(ws) && WEXITSTATUS(ws) == 127) {  // the game's own word
		(void)failure(GAME_CRASHED | unlogged, "%s", tr("The game could not start."));
		return back(win);
	}
	return 0;
}
