// children.cpp: the processes the launcher starts. spawn() forks a child that calls
// only async-signal-safe functions until execve; signal_group(), terminate() and
// finish_child() end a child and its group, exited() and reap() read how it ended, and
// guard_build() keeps a build from outliving a launcher killed outright. Every time
// limit here counts on one clock, now_ms(). Start reading at spawn().
//
// Sections: The clock, Starting a child, Ending a child, The guard.

#include "launcher.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// [SECTION] The clock ---------------------------------------------------------------

// The monotonic clock in milliseconds; both calls are safe in a forked child.
Uint32
now_ms()
{
	struct timespec ts;
	(void)clock_gettime(CLOCK_MONOTONIC, &ts);
	return (Uint32)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

void
nap_ms(long ms)
{
	struct timespec ts = {0, ms * 1000000};
	(void)nanosleep(&ts, nullptr);
}

// [SECTION] Starting a child --------------------------------------------------------

// A standard input that is at its end at once, for the installer's runs: a read of the
// launcher's own terminal from their process group of their own would stop them
// (SIGTTIN) for good. /dev/null, or an empty pipe whose writer is gone. Returns -1 when
// neither can be had.
int
null_input()
{
	int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
	int p[2];
	if (fd < 0 && pipe2(p, O_CLOEXEC) == 0) {
		(void)close(p[1]);
		fd = p[0];
	}
	return fd;
}

// The texts of the error numbers and the highest descriptor a child may have to close,
// both read before every fork: strerror and getrlimit are not for a forked child.
static const char *ERRNO_TEXT[256];
static long FD_TOP;

static void
before_fork()
{
	static int known;
	if (!known) {
		for (int e = 0; e < (int)(sizeof ERRNO_TEXT / sizeof ERRNO_TEXT[0]); e++)
			ERRNO_TEXT[e] = strerrordesc_np(e);
		known = 1;
	}
	struct rlimit rl;
	FD_TOP = 65536;
	if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
		(long)rl.rlim_cur < FD_TOP)
		FD_TOP = (long)rl.rlim_cur;
}

// Writes a whole buffer from a forked child; a failure changes nothing.
static void
put(int fd, const char *s)
{
	size_t n = strlen(s);
	while (n > 0) {
		ssize_t w = write(fd, s, n);
		if (w <= 0)
			return;
		s += w;
		n -= (size_t)w;
	}
}

// fork() with every signal held across it: until a child has its defaults back
// (child_signals), the media library's handlers would run in it (they are not for a
// forked child) and swallow a cancel that comes this early. The parent's mask is back
// when this returns.
static pid_t
fork_held()
{
	before_fork();
	sigset_t all, mask;
	(void)sigfillset(&all);
	(void)sigprocmask(SIG_BLOCK, &all, &mask);
	pid_t pid = fork();
	if (pid != 0)
		(void)sigprocmask(SIG_SETMASK, &mask, nullptr);
	return pid;
}

// In a forked child: every signal at its default (SIGXFSZ, which the launcher ignores,
// and the close signals it handles among them) but keep (SIGPIPE, which stays ignored
// as the installer and the game are promised; 0 for none), and none blocked.
// Dispositions go first: the fork held every signal, and none may reach a handler of
// the launcher's in here.
void
child_signals(int keep)
{
	struct sigaction dfl = {};
	dfl.sa_handler = SIG_DFL;
	for (int sig = 1; sig < NSIG; sig++)
		if (sig != keep && sig != SIGKILL && sig != SIGSTOP)
			(void)sigaction(sig, &dfl, nullptr);  // the C library's own refuse: no matter
	sigset_t none;
	(void)sigemptyset(&none);
	(void)sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In a forked child: every descriptor from first on closed.
static void
close_from(int first)
{
	if (syscall(SYS_close_range, (unsigned)first, ~0u, 0u) != 0)
		for (long fd = first; fd < FD_TOP; fd++)
			(void)close((int)fd);
}

// In a forked child: the error number written whole into the error pipe (-1: none).
static void
tell(int fd, int e)
{
	if (fd >= 0)
		while (write(fd, &e, sizeof e) < 0 && errno == EINTR) {
		}
}

// The forked child: only async-signal-safe calls up to execve and _exit. No descriptor
// of the launcher's own (fonts, logs, pipe ends, the display connection) reaches the
// program run. The error pipe, when there is one, becomes descriptor 3, still
// close-on-exec: a program that runs closes it unread, one that cannot run writes why.
[[noreturn]] static void
child(const Spawn *sp, pid_t parent, int report)
{
	child_signals(SIGPIPE);
	if (sp->group)
		(void)setpgid(0, 0);
	if (sp->orphan && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) {
		tell(report, errno ? errno : ESRCH);
		_exit(127);
	}
	if (sp->in >= 0)
		(void)dup2(sp->in, 0);
	if (sp->out >= 0)
		(void)dup2(sp->out, 1);
	if (sp->err >= 0)
		(void)dup2(sp->err, 2);
	if (report > 3)
		report = dup3(report, 3, O_CLOEXEC) == 3 ? 3 : -1;
	close_from(report == 3 ? 4 : 3);
	execve(sp->argv[0], const_cast<char *const *>(sp->argv), sp->envp);
	int e = errno;
	tell(report, e);
	if (sp->fail) {
		const char *why = e >= 0 && e < (int)(sizeof ERRNO_TEXT / sizeof ERRNO_TEXT[0]) &&
			ERRNO_TEXT[e] ? ERRNO_TEXT[e] : "Unknown error";
		put(2, sp->fail);
		put(2, why);
		put(2, "\n");
	}
	_exit(127);
}

// Starts a child; returns its process id, or -1 with errno when the system gave no
// process. A child of its own group is made the leader here as well as in the child, so
// that the group exists before any signal can be sent to it.
// With ran: a close-on-exec pipe tells whether the program runs, so that a program that
// could not be run is never taken for one that ran and ended with 127. *ran is 0 when it
// runs, else the reason (an errno) why not; the child has then ended (with 127) and is
// still to be reaped. The wait is only for the child's way to its execve.
pid_t
spawn(const Spawn *sp, int *ran)
{
	int p[2] = {-1, -1};
	if (ran) {
		*ran = 0;
		if (pipe2(p, O_CLOEXEC) != 0)
			return -1;
	}
	pid_t parent = getpid();
	pid_t pid = fork_held();
	if (pid == 0)
		child(sp, parent, p[1]);
	int e = errno;
	if (pid > 0 && sp->group)
		(void)setpgid(pid, pid);  // EACCES once the child has run execve: it did it itself
	if (!ran) {
		errno = e;
		return pid;
	}
	(void)close(p[1]);
	if (pid > 0) {
		int why = 0;
		ssize_t n;
		do
			n = read(p[0], &why, sizeof why);
		while (n < 0 && errno == EINTR);
		*ran = n == (ssize_t)sizeof why ? (why ? why : EIO) : 0;
	}
	(void)close(p[0]);
	errno = e;
	return pid;
}

// [SECTION] Ending a child ----------------------------------------------------------

// Whether the child has ended, without reaping it: 1 ended, 0 not yet, -1 the wait
// failed. The zombie keeps the process id and its group's id reserved until reap().
int
exited(pid_t pid)
{
	for (;;) {
		siginfo_t si = {};
		if (waitid(P_PID, (id_t)pid, &si, WEXITED | WNOHANG | WNOWAIT) == 0)
			return si.si_pid == pid;
		if (errno != EINTR)
			return -1;
	}
}

// Reaps the child, waiting for it; 1 with its wait status in *status, 0 when the wait
// failed (never to be taken for a normal end).
int
reap(pid_t pid, int *status)
{
	for (;;) {
		*status = 0;
		if (waitpid(pid, status, 0) == pid)
			return 1;
		if (errno != EINTR)
			return 0;
	}
}

// Signals a child's whole group, and the child itself when it is no longer in it (it
// moved to another group, or the group is gone), so that the child always gets it, and
// once only.
void
signal_group(pid_t pid, int sig)
{
	int sent = kill(-pid, sig) == 0;
	if (!sent || getpgid(pid) != pid)
		(void)kill(pid, sig);
}

// Tells a child and its group to end: SIGTERM, and SIGCONT for one that was stopped,
// which would otherwise never see the SIGTERM.
void
terminate(pid_t pid)
{
	signal_group(pid, SIGTERM);
	signal_group(pid, SIGCONT);
}

// Waits until the child has ended or limit ms have passed since t0 (both on now_ms()),
// then kills whatever is left of its group and reaps it. Returns 1 with its wait status
// in *st when it is reaped, 0 when the wait failed.
int
finish_child(pid_t pid, Uint32 t0, Uint32 limit, int *st)
{
	while (exited(pid) == 0 && now_ms() - t0 < limit)
		nap_ms(5);
	signal_group(pid, SIGKILL);
	return reap(pid, st);
}

// [SECTION] The guard ---------------------------------------------------------------

// A launcher killed outright cannot end its build: its installer dies with it
// (PR_SET_PDEATHSIG), but what the installer started would run on, unclaimed. So while a
// build runs a guard, a forked copy that runs no program, holds the claim too and reads
// a pipe only the launcher can write to. End of file there means the launcher is gone:
// the guard ends the build's group as a cancel does, then exits, releasing the claim.
static pid_t GUARD;         // 0 when none
static int GUARD_FD = -1;   // the pipe's end that the launcher holds, and never writes to

[[noreturn]] static void
guard(int in, pid_t group, Uint32 grace_ms)
{
	child_signals(SIGPIPE);
	// The pipe and the locks go to 0, 1 and 2 (every descriptor of the launcher's own is
	// 3 or more); all else goes, the display connection first of all.
	(void)dup2(in, 0);
	for (int i = 0; i < 2; i++)
		if (CLAIM[i] >= 0)
			(void)dup2(CLAIM[i], 1 + i);
	close_from(3);
	char c;
	ssize_t n;
	do  // nothing is written to it: the end of file is all that comes
		n = read(0, &c, 1);
	while (n > 0 || (n < 0 && errno == EINTR));
	if (n < 0)
		_exit(0);  // a guard that cannot watch does no harm instead
	(void)kill(-group, SIGTERM);
	(void)kill(-group, SIGCONT);
	Uint32 t0 = now_ms();
	while (now_ms() - t0 < grace_ms && kill(-group, 0) == 0)
		nap_ms(10);
	(void)kill(-group, SIGKILL);
	// Killed, they write no more; the system reaps them, if it is quick about it.
	t0 = now_ms();
	while (now_ms() - t0 < 1000 && kill(-group, 0) == 0)
		nap_ms(10);
	_exit(0);
}

// Starts the guard of the build whose installer leads group. Returns 0 when it cannot.
int
guard_build(pid_t group)
{
	int p[2];
	if (pipe2(p, O_CLOEXEC) != 0)
		return 0;
	pid_t pid = fork_held();
	if (pid == 0)
		guard(p[0], group, SHUTDOWN_LIMIT_MS);
	(void)close(p[0]);
	if (pid < 0) {
		(void)close(p[1]);
		return 0;
	}
	GUARD = pid;
	GUARD_FD = p[1];
	return 1;
}

// The build has ended (or been ended by the launcher itself): its guard goes.
void
end_guard()
{
	if (GUARD <= 0)
		return;
	(void)kill(GUARD, SIGKILL);
	int st;
	(void)reap(GUARD, &st);
	(void)close(GUARD_FD);  // only now: its end of file would set the guard to work
	GUARD_FD = -1;
	GUARD = 0;
}
