// game_launch.cpp: runs the built game. play() rotates the game's log, gives a first run
// its one-time options, hides the launcher's window and blocks until the game ends; a
// game that cannot start or stops unexpectedly brings the window back on the crashed
// screen, any other end of the game ends the launcher too.

#include "launcher.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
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

// Returns 1 when the launcher goes on with the crashed screen, 0 when the game ended
// normally and the launcher is to end with it.
int
play(SDL_Window *win, int argc, char **argv)
{
	char exe[1200], game[1200], marker[1200], log[1200], old[1200];
	constexpr int home = (int)sizeof g_home - 1, logs = (int)sizeof g_logs - 1;

	snprintf(exe, sizeof exe, "%.*s/build/host/bkf", home, g_home);
	snprintf(game, sizeof game, "%.*s/game", home, g_home);
	snprintf(marker, sizeof marker, "%.*s/.launched", home, g_home);
	int made = mkdirs(g_logs);
	snprintf(log, sizeof log, "%.*s/bkf.log", logs, g_logs);
	snprintf(old, sizeof old, "%.*s/bkf.1.log", logs, g_logs);
	(void)rename(log, old);

	// 64 slots: the fixed ones, the first-run options, the launcher's own arguments as
	// long as the one before went into slot 61 or lower, and the null after the last.
	const char *args[64];
	int n = 0;
	args[n++] = exe;
	args[n++] = "--game";
	args[n++] = game;
	args[n++] = "--run";
	struct stat st;
	if (stat(marker, &st) != 0) {
		args[n++] = "--resolution";
		args[n++] = "native";
		FILE *f = fopen(marker, "w");
		if (f)
			(void)fclose(f);
	}
	for (int i = 1; i < argc && n <= 62; i++)
		args[n++] = argv[i];
	args[n] = nullptr;

	// The game's output goes to its log unless the launcher runs on a terminal; the
	// log is opened here, as everything the forked child needs is made before the fork.
	char fail[1220];  // "cannot run " and the longest executable path
	snprintf(fail, sizeof fail, "cannot run %.1199s: ", exe);
	// Only a regular file is written: where the log cannot be one, the game's output
	// stays the launcher's, and a crashed screen says why in place of the folder.
	int fd = -1;
	S.game_log_why[0] = '\0';
	S.rebuild = 0;
	if (!isatty(2)) {
		fd = open_regular(AT_FDCWD, log, O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (fd < 0) {
			// A logs folder that could not be made is the reason, not its absence.
			int e = errno == ENOENT && made ? made : errno;
			snprintf(S.game_log_why, sizeof S.game_log_why, "%.127s", e == ENXIO ?
				tr("it is not a regular file") : strerror(e));
		}
	}
	Spawn sp = {args, environ, fail, fd, fd, 0, 0};

	SDL_HideWindow(win);
	SDL_PumpEvents();

	int ran;
	pid_t pid = spawn(&sp, &ran);
	int e = errno;
	if (fd >= 0)
		(void)close(fd);
	if (pid < 0)
		return not_started(win, 0, e);
	int ws;
	if (ran) {
		(void)reap(pid, &ws);
		return not_started(win, fd >= 0, ran);  // its log holds the "cannot run" line
	}

	// A wait that fails says nothing of how the game ended: not a normal end.
	int ok = reap(pid, &ws);
	int logged = fd >= 0 ? 0 : NO_LOG;
	if (!ok || WIFSIGNALED(ws) || (WIFEXITED(ws) && (WEXITSTATUS(ws) == 3 ||
		crash_status(WEXITSTATUS(ws))))) {
		(void)failure(GAME_CRASHED | logged, "%s", tr("The game stopped unexpectedly."));
		return back(win);
	}
	if (WIFEXITED(ws) && WEXITSTATUS(ws) == 127) {  // the game's own word
		(void)failure(GAME_CRASHED | logged, "%s", tr("The game could not start."));
		return back(win);
	}
	return 0;
}
