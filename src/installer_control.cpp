// installer_control.cpp: the installer, as the launcher talks to it. start_status()
// runs it with "--status" and pump_status() picks the first real screen from its
// answer; start_build() runs it with "--download" behind a non-blocking pipe that
// pump_build() drains once per main-loop turn, logging every byte and reading the line
// protocol (feed, interpret). Its children are started and ended by children.cpp.
// Start reading at start_status().
//
// Sections: Limits, Command line and status query, Build run, Line protocol, The
// build's end.

#include "launcher.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

// [SECTION] Limits ------------------------------------------------------------------

// The limits' defaults, stated once: the globals start at them, reset_limits() puts
// them back.
static constexpr struct {
	Uint32 status, shutdown, kill_wait, check_grace, pump, call;
	unsigned long long room;
} LIMITS = {
	60000,  // an installer that never answers must not hold the launcher
	5000,   // time to end cleanly once told to stop
	500,    // SIGKILL takes effect at once; the rest is a pipe held outside
	500,    // a quit during the check ends the launcher within a second
	40,     // leaves room for a frame well within every 100 ms
	3000,   // a desktop service that has not answered a call by then has failed
	3000000000ull,  // the setup screen promises "about 3 GB"
};

Uint32 STATUS_LIMIT_MS = LIMITS.status;
Uint32 SHUTDOWN_LIMIT_MS = LIMITS.shutdown;
Uint32 KILL_WAIT_MS = LIMITS.kill_wait;
Uint32 CHECK_GRACE_MS = LIMITS.check_grace;
Uint32 PUMP_LIMIT_MS = LIMITS.pump;
Uint32 CALL_LIMIT_MS = LIMITS.call;
unsigned long long ROOM_NEEDED = LIMITS.room;

void
reset_limits()
{
	STATUS_LIMIT_MS = LIMITS.status;
	SHUTDOWN_LIMIT_MS = LIMITS.shutdown;
	KILL_WAIT_MS = LIMITS.kill_wait;
	CHECK_GRACE_MS = LIMITS.check_grace;
	PUMP_LIMIT_MS = LIMITS.pump;
	CALL_LIMIT_MS = LIMITS.call;
	ROOM_NEEDED = LIMITS.room;
}

// One limit in seconds, a decimal fraction allowed: "60", "0.3". Returns 0 unless it is
// a number of milliseconds from 1 to a day.
static int
seconds(const char *s, const char **end, Uint32 *ms)
{
	char *e;
	double v = strtod(s, &e);
	if (e == s || !(v >= 0.001 && v <= 86400))
		return 0;
	*ms = (Uint32)lround(v * 1000);
	*end = e;
	return 1;
}

// BKF_LIMITS: "status=S,grace=S,bus=S", any part alone, in seconds. The status query's
// limit, the grace a child told to stop gets before SIGKILL, and the time a desktop
// service has to answer a call; a test shortens them.
// Returns 0, changing nothing, when the text is not of that form.
int
read_limits(const char *value)
{
	Uint32 status = STATUS_LIMIT_MS, grace = SHUTDOWN_LIMIT_MS, bus = CALL_LIMIT_MS;
	const char *p = value;
	for (;;) {
		Uint32 *to;
		if (!strncmp(p, "status=", 7)) {
			to = &status;
			p += 7;
		} else if (!strncmp(p, "grace=", 6)) {
			to = &grace;
			p += 6;
		} else if (!strncmp(p, "bus=", 4)) {
			to = &bus;
			p += 4;
		} else {
			return 0;
		}
		if (!seconds(p, &p, to))
			return 0;
		if (!*p)
			break;
		if (*p++ != ',')
			return 0;
	}
	STATUS_LIMIT_MS = status;
	SHUTDOWN_LIMIT_MS = grace;
	CALL_LIMIT_MS = bus;
	return 1;
}

// [SECTION] Command line and status query -------------------------------------------

void
install_argv(const char *argv[9], const char *mode)
{
	static char installer[1200];
	static char korvex[1200];

	snprintf(installer, sizeof installer, "%.*s/src/bkf/tools/install/install.py",
		(int)sizeof g_share - 1, g_share);
	snprintf(korvex, sizeof korvex, "%.*s/src/korvex", (int)sizeof g_share - 1, g_share);
	argv[0] = g_python;
	argv[1] = "-I";
	argv[2] = installer;
	argv[3] = "--dest";
	argv[4] = g_home;
	argv[5] = "--korvex";
	argv[6] = korvex;
	argv[7] = mode;
	argv[8] = nullptr;
}

// How a status query fails, each with the message that says so.
enum { NOT_RUN, NOT_STARTED, NOT_IN_TIME, NO_ANSWER };

static void
status_failed(int cause, int e)
{
	switch (cause) {
	case NOT_RUN:
		// TRANSLATORS: %s is the path of the Python interpreter.
		(void)failure(CHECK_FAILED, tr("The installer could not run (%.300s). Reinstalling "
			"the app may help."), g_python);
		break;
	case NOT_STARTED:
		// TRANSLATORS: the system gave no process for the installer (too many
		// processes, no memory); %s is the system's reason, in its own words.
		(void)failure(CHECK_FAILED, tr("The installer could not be started: %s."), strerror(e));
		break;
	case NOT_IN_TIME:
		(void)failure(CHECK_FAILED, "%s",
			// TRANSLATORS: the installer was asked whether the game is built and gave
			// no answer within a minute; "Try again" points at the Try Again button.
			tr("The installer did not answer in time. Try again; if it keeps happening, "
			   "reinstalling the app may help."));
		break;
	default:
		(void)failure(CHECK_FAILED, "%s",
			// TRANSLATORS: the installer ended without answering whether the game is
			// built (it failed, or printed something else).
			tr("The installer ran but did not say whether the game is built. Reinstalling "
			   "the app may help."));
		break;
	}
}

// Reads the status answer: only the text from the last "{" counts.
void
status_answer(const char *answer)
{
	const char *o = strrchr(answer, '{');
	if (!o) {
		status_failed(NO_ANSWER, 0);
	} else if (strstr(o, "\"ready\": true")) {
		S.state = READY;
	} else if (strstr(o, "\"needs_disc\": true")) {
		S.state = SETUP;
		S.needs_disc = 1;
	} else {
		S.state = UPDATE;
		S.needs_disc = 0;
	}
}

// Starts the status query; pump_status() takes it from there, every main-loop turn.
// Its standard input is at its end (null_input), its standard error /dev/null, or the
// launcher's own when that cannot be opened. An interpreter that cannot be run is known
// at once, from spawn().
void
start_status()
{
	const char *argv[9];
	int p[2];

	install_argv(argv, "--status");
	memset(S.answer, 0, sizeof S.answer);
	S.check_len = 0;
	if (pipe2(p, O_CLOEXEC) != 0) {
		status_failed(NOT_STARTED, errno);
		return;
	}
	int in = null_input(), null = open("/dev/null", O_WRONLY | O_CLOEXEC);
	Spawn sp = {argv, environ, nullptr, in, p[1], null, 1, 1};
	int ran;
	pid_t pid = spawn(&sp, &ran);
	int e = errno;
	(void)close(p[1]);
	if (in >= 0)
		(void)close(in);
	if (null >= 0)
		(void)close(null);
	if (pid < 0 || ran) {
		(void)close(p[0]);
		int st;
		if (pid > 0)
			(void)finish_child(pid, now_ms(), 0, &st);
		status_failed(pid < 0 ? NOT_STARTED : NOT_RUN, e);
		return;
	}
	(void)fcntl(p[0], F_SETFL, O_NONBLOCK);
	S.check_pid = pid;
	S.check_fd = p[0];
	S.check_ms = now_ms();
}

// Closes a descriptor of the record's and marks it closed; -1 is none.
static void
close_fd(int *fd)
{
	if (*fd >= 0) {
		(void)close(*fd);
		*fd = -1;
	}
}

// Reads what has arrived of the answer, at most 4095 bytes: after that, or at the end
// of output, the launcher's end of the pipe is closed, and a later write of the
// installer's fails with a broken pipe instead of blocking.
static int
read_check()
{
	int got = 0;
	while (S.check_fd >= 0) {
		size_t room = sizeof S.answer - 1 - S.check_len;
		ssize_t n = read(S.check_fd, S.answer + S.check_len, room);
		if (n < 0 && (errno == EAGAIN || errno == EINTR))
			break;
		if (n > 0) {
			got = 1;
			S.check_len += (size_t)n;
		}
		if (n <= 0 || S.check_len == sizeof S.answer - 1)
			close_fd(&S.check_fd);
	}
	return got;
}

// One turn of the status query: once its output has ended and the installer has
// exited, the answer is judged and the state set. Past STATUS_LIMIT_MS what is left of
// the installer's group is killed: an installer that had exited is judged by its answer
// all the same (a helper of its held the pipe), one that had not has failed. Returns
// non-zero when it read.
int
pump_status()
{
	if (S.check_pid <= 0)
		return 0;
	int got = read_check();
	int end = S.check_fd < 0 ? exited(S.check_pid) : 0;
	if (end == 0 && now_ms() - S.check_ms < STATUS_LIMIT_MS)
		return got;

	// Out of time while something still holds the pipe: an installer that has exited
	// has had its say, and its answer counts; what is left of its group is killed.
	int late = S.check_fd >= 0 || end == 0;
	if (late && end == 0 && (end = exited(S.check_pid)) > 0)
		got |= read_check();  // what it wrote before it exited
	close_fd(&S.check_fd);
	int st = 0, ok = 0;
	if (end >= 0)  // late: what is left of its group goes while its zombie holds the id
		ok = (late ? finish_child(S.check_pid, now_ms(), 0, &st) : reap(S.check_pid, &st)) &&
			end > 0;  // 0: it was killed, and has no answer
	S.check_pid = 0;
	if (ok && WIFEXITED(st) && WEXITSTATUS(st) == 0)
		status_answer(S.answer);
	else
		status_failed(end == 0 ? NOT_IN_TIME : NO_ANSWER, 0);  // 0: it never exited
	return got;
}

// A quit while the check runs: its installer gets CHECK_GRACE_MS after SIGTERM.
void
end_status()
{
	if (S.check_pid <= 0)
		return;
	close_fd(&S.check_fd);
	terminate(S.check_pid);
	int st;
	(void)finish_child(S.check_pid, now_ms(), CHECK_GRACE_MS, &st);
	S.check_pid = 0;
}

// [SECTION] Build run ---------------------------------------------------------------

// The build child's environment: the launcher's own, with BKF_PGROUP and
// PYTHONUNBUFFERED set to "1" in place of any values present. Made before the fork.
static const char *BUILD_ENV[4096];  // room for an environment of 4093 variables
static char BUILD_FAIL[1200];        // "@error cannot run " (or its translation) and g_python

static int
build_env()
{
	constexpr size_t cap = sizeof BUILD_ENV / sizeof BUILD_ENV[0];
	size_t n = 0;
	for (char **e = environ; *e; e++) {
		if (!strncmp(*e, "BKF_PGROUP=", 11) || !strncmp(*e, "PYTHONUNBUFFERED=", 17))
			continue;
		if (n == cap - 3)
			return 0;
		BUILD_ENV[n++] = *e;
	}
	BUILD_ENV[n++] = "BKF_PGROUP=1";
	BUILD_ENV[n++] = "PYTHONUNBUFFERED=1";
	BUILD_ENV[n] = nullptr;
	return 1;
}

static void
build_failed()
{
	(void)failure(BUILD_UNLOGGED, "%s", tr("The build could not start."));
}

// Bytes as decimal gigabytes with one decimal, rounded down: the failure screen never
// shows "3.0 GB free".
void
gb_down(unsigned long long bytes, unsigned long long *whole, unsigned long long *tenths)
{
	unsigned long long t = bytes / 100000000ull;
	*whole = t / 10;
	*tenths = t % 10;
}

// Whether the file system that is to hold the data folder (its nearest existing
// ancestor) has ROOM_NEEDED free. Otherwise the failure screen says how much is needed
// and how much is free where, and 0 is returned. A space that cannot be read passes.
static int
room_for_setup()
{
	// The folder named is the nearest one that was there before the claim made the data
	// folder for its lock: the data folder, once it holds more than that, else the
	// nearest of its parents.
	char home[PATH_MAX], where[PATH_MAX];
	snprintf(home, sizeof home, "%s", g_home);
	size_t n = strlen(home);
	while (n > 1 && home[n - 1] == '/')
		home[--n] = '\0';
	char *slash = strrchr(home, '/');
	if (!home_in_use()) {
		if (slash)
			slash[slash == home] = '\0';  // the parent of "/x" is "/"
		else
			snprintf(home, sizeof home, "%s", ".");
	}
	struct statvfs vs;
	if (!nearest(home, where, sizeof where) || statvfs(where, &vs) != 0)
		return 1;
	unsigned long long free = (unsigned long long)vs.f_bavail * vs.f_frsize;
	if (free >= ROOM_NEEDED)
		return 1;
	// Nothing ran, so nothing was logged. Under a gigabyte the figure is in whole
	// megabytes, never "0.0 GB".
	if (free < 1000000000ull)
		// TRANSLATORS: %s is a folder; the number is its free space in megabytes (MB).
		return failure(BUILD_UNLOGGED, tr("Setting up needs about 3 GB of free space; %.300s "
			"has %llu MB free."), where, free / 1000000ull);
	unsigned long long whole, tenths;
	gb_down(free, &whole, &tenths);
	// TRANSLATORS: %s is a folder; the two numbers are the free space in gigabytes and
	// its tenths: write the decimal separator of your language between them.
	return failure(BUILD_UNLOGGED, tr("Setting up needs about 3 GB of free space; %.300s has "
		"%llu.%llu GB free."), where, whole, tenths);
}

// The log stops at its first failure, and says why: the build goes on without it.
static void
log_lost(const char *why)
{
	close_fd(&S.log);
	if (!S.log_why[0])
		snprintf(S.log_why, sizeof S.log_why, "%.127s", why);
}

// Whether this build's install.log was opened: a failure of a build without one has no
// log to point at.
static int LOGGED;

static int
logged()
{
	return LOGGED ? BUILD_FAILED : BUILD_UNLOGGED;
}

// Opens install.log afresh in the logs folder, never through a link and never emptying
// what it has not checked (open_fresh): a log that cannot be had so is lost, and says why.
static void
open_log()
{
	LOGGED = 0;
	S.log_why[0] = '\0';
	close_fd(&S.log);
	int dir = open_logs();
	int fd = dir >= 0 ? open_fresh(dir, "install.log") : -1;
	int e = errno;
	if (dir >= 0)
		(void)close(dir);
	if (fd >= 0)
		S.log = fd;
	else if (e == ENXIO)
		// TRANSLATORS: why the log is incomplete, after "The log is incomplete: ".
		log_lost(tr("it is not a regular file"));
	else
		log_lost(strerror(e));  // a logs folder that could not be made says why
	LOGGED = fd >= 0;
}

// Closes install.log at the build's end. A write that only the close reports failed
// (a network file system writes back late) is a log that may be incomplete.
static void
close_log()
{
	if (S.log >= 0 && close(S.log) != 0 && errno != EINTR && !S.log_why[0])
		snprintf(S.log_why, sizeof S.log_why, "%.127s", strerror(errno));
	S.log = -1;
}

// Writes one read of the pipe to the log, whole, or notes why it could not.
static void
write_log(const char *buf, size_t n)
{
	while (S.log >= 0 && n > 0) {
		ssize_t w = write(S.log, buf, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0) {
			log_lost(w < 0 ? strerror(errno) : tr("nothing more could be written"));
			return;
		}
		buf += w;
		n -= (size_t)w;
	}
}

static void stop_build();

// Starts the installer with "--download" behind a non-blocking pipe, its standard input
// at its end (null_input). It leads a group of its own from the first moment, whatever
// it does with BKF_PGROUP, so that a cancel reaches everything it starts. install.log
// is opened only once the child runs: a build that cannot start leaves the last one as
// it was.
void
start_build()
{
	const char *argv[9];

	// The record tracks one child: while an earlier installer is still recorded no
	// second one is started. "Try Again" on the failure screen of an installer that
	// runs on (it said "@error" and goes on, or winds down after its pipe failed) ends
	// it, and the build starts anew once it has ended (finish).
	if (S.pid > 0) {
		if (S.state == FAILED) {
			S.retry = 1;
			stop_build();
		}
		return;
	}

	if ((S.state == FAILED || S.state == CRASHED) && !home_in_use())
		S.needs_disc = 1;
	if (S.needs_disc && !room_for_setup())
		return;

	install_argv(argv, "--download");
	if (!build_env()) {
		fputs("launcher: the environment has too many variables for the installer\n", stderr);
		build_failed();
		return;
	}
	// The child's line when the interpreter cannot be run, an "@error " line like the
	// installer's own, so that its message is the failure screen's.
	constexpr size_t at = sizeof "@error " - 1;
	memcpy(BUILD_FAIL, "@error ", at);
	// TRANSLATORS: the start of a failure's message; %s is the path of the Python
	// interpreter, and the system's reason follows the colon and the space.
	snprintf(BUILD_FAIL + at, sizeof BUILD_FAIL - at, tr("cannot run %.1023s: "), g_python);

	int p[2];
	if (pipe2(p, O_CLOEXEC) != 0) {
		build_failed();
		return;
	}
	// A pipe of 1 MiB (the most Linux grants unprivileged, 64 KiB by default) holds what
	// a chatty installer writes while a frame is drawn, so it rarely waits on the
	// launcher. Without it the pipe merely stays smaller.
	(void)fcntl(p[0], F_SETPIPE_SZ, 1 << 20);
	int in = null_input();
	Spawn sp = {argv, const_cast<char *const *>(BUILD_ENV), BUILD_FAIL, in, p[1], p[1], 1, 1};
	pid_t pid = spawn(&sp);
	(void)close(p[1]);
	if (in >= 0)
		(void)close(in);
	if (pid < 0) {
		(void)close(p[0]);
		build_failed();
		return;
	}
	if (!guard_build(pid)) {
		// Unguarded, a launcher killed outright would leave the build without a claim.
		(void)close(p[0]);
		int status;
		(void)finish_child(pid, now_ms(), 0, &status);
		build_failed();
		return;
	}

	open_log();

	(void)fcntl(p[0], F_SETFL, O_NONBLOCK);
	S.pid = pid;
	S.line_len = 0;
	S.fd = p[0];
	// TRANSLATORS: the step line of a build until the installer names its first step.
	snprintf(S.step_label, sizeof S.step_label, "%s", tr("Starting"));
	S.state = WORKING;
	S.cancelled = 0;
	S.retry = 0;
	S.stopping = 0;
	S.killed = 0;
	S.lost = 0;
	S.last_line[0] = '\0';
	S.step = 0;
	S.steps = 0;
	S.progress = -1.0;
	S.started_ms = SDL_GetTicks();
	session_build_started();
}

// Tells the build to end: SIGTERM and SIGCONT to its group now, SIGKILL once
// SHUTDOWN_LIMIT_MS has passed (pump_build). The grace runs from the first stop.
static void
stop_build()
{
	terminate(S.pid);
	if (S.stopping)
		return;
	S.stopping = 1;
	S.killed = 0;
	S.stop_ms = now_ms();
}

// A cancel is taken once: from then on the working screen stands still, says that it
// is cancelling, and offers nothing until the build has ended.
void
cancel_build()
{
	if (S.pid <= 0 || S.cancelled)
		return;
	S.cancelled = 1;
	S.cancel_ms = SDL_GetTicks();
	stop_build();
}

// [SECTION] Line protocol -----------------------------------------------------------

// One decimal int, as "%d" reads it (leading white space, a sign), bounded to int.
static int
read_int(const char **p, int *v)
{
	char *end;
	errno = 0;
	long n = strtol(*p, &end, 10);
	if (end == *p)
		return 0;
	if (n > INT32_MAX)
		n = INT32_MAX;
	if (n < INT32_MIN)
		n = INT32_MIN;
	*v = (int)n;
	*p = end;
	return 1;
}

static int
is_space(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

// One unsigned 32-bit number of the text up to end, as "%u" reads it: white space, a
// sign, digits. A value past 32 bits is the largest, as strtoul's is bounded to it, and
// so is any negative one but -0, which strtoul turns into one past 32 bits.
static int
read_u32(const char **pp, const char *end, unsigned *v)
{
	const char *p = *pp;
	while (p < end && is_space(*p))
		p++;
	int negative = p < end && *p == '-';
	if (p < end && (*p == '+' || *p == '-'))
		p++;
	if (p >= end || *p < '0' || *p > '9')
		return 0;
	unsigned long long n = 0;
	for (; p < end && *p >= '0' && *p <= '9'; p++)
		if (n <= UINT32_MAX)
			n = n * 10 + (unsigned)(*p - '0');
	*v = n > UINT32_MAX || (negative && n) ? UINT32_MAX : (unsigned)n;
	*pp = p;
	return 1;
}

// "@step N M label": both numbers are needed; the white space after them is skipped.
static void
step_line(const char *args)
{
	const char *p = args;
	int a, b;
	if (!read_int(&p, &a) || !read_int(&p, &b))
		return;
	while (is_space(*p))
		p++;
	S.step = a;
	S.steps = b;
	S.progress = -1.0;
	size_t n = strlen(p), room = sizeof S.step_label - 1;
	snprintf(S.step_label, sizeof S.step_label, "%.*s", (int)(n > room ? char_cut(p, room) : n), p);
}

// "[i/n]" at the start of a counter line that ends at end: the fraction done, not
// limited above 1. Returns whether it read one.
static int
counter_line(const char *l, const char *end)
{
	const char *p = l + 1;
	unsigned i, n;
	if (!read_u32(&p, end, &i) || p >= end || *p != '/' || (p++, !read_u32(&p, end, &n)) ||
		n == 0)
		return 0;
	S.progress = (double)i / (double)n;
	return 1;
}

// The line shown under the bar: the first 255 bytes, as "%.255s" cuts them, of a line
// of len bytes (a NUL ends it sooner), never through a character.
static void
show(const char *l, size_t len)
{
	size_t room = sizeof S.last_line - 1;
	size_t n = len <= room ? len : char_cut(l, room);
	const char *nul = static_cast<const char *>(memchr(l, '\0', n));
	if (nul)
		n = (size_t)(nul - l);
	memcpy(S.last_line, l, n);
	S.last_line[n] = '\0';
}

// The counter and plain lines that a read holds whole are read where they lie, and
// what they do waits until the read is done, or until the next line that goes through
// the line buffer: of all of them only the last shows, and only the last counter line
// that reads sets the progress (from the first counter line on, found going back line
// by line from the last when it does not read). The same as every line interpreted in
// turn, without the work for lines that nobody sees.
static struct {
	const char *shown;     // the last line to show, or null
	size_t shown_len;
	const char *from;      // the first counter line
	const char *counter;   // the last counter line, or null
	size_t counter_len;
} PEND;

static void
apply_pending()
{
	for (const char *l = PEND.counter, *e = l + PEND.counter_len; l;) {
		if (l[0] == '[' && counter_line(l, e))
			break;
		if (l <= PEND.from)
			break;
		e = l - 1;  // the newline that ends the line before
		const char *nl = static_cast<const char *>(memrchr(PEND.from, '\n',
			(size_t)(e - PEND.from)));
		l = nl ? nl + 1 : PEND.from;
	}
	if (PEND.shown)
		show(PEND.shown, PEND.shown_len);
	PEND = {};
}

void
interpret(const char *l)
{
	int at = l[0] == '@';  // the four protocol lines all begin with "@"
	if (at && !strncmp(l, "@step ", 6)) {
		step_line(l + 6);
	} else if (at && !strncmp(l, "@progress ", 10)) {
		double v = strtod(l + 10, nullptr);
		S.progress = v < 0 ? -1.0 : v > 1 ? 1.0 : v;
	} else if (at && !strncmp(l, "@error ", 7)) {
		size_t n = strlen(l + 7), room = sizeof S.msg - 1;
		(void)failure(logged(), "%.*s", (int)(n > room ? char_cut(l + 7, room) : n), l + 7);
	} else if (at && !strcmp(l, "@done")) {
		// the installer's own end mark: nothing to show
	} else if (l[0] == '[') {
		size_t len = strlen(l);
		(void)counter_line(l, l + len);
		show(l, len);
	} else if (l[0]) {
		show(l, strlen(l));
	}
}

static void
end_line()
{
	S.line[S.line_len] = '\0';
	apply_pending();
	interpret(S.line);
	S.line_len = 0;
}

// A whole line of a read, without carriage returns, that fits the line buffer: the
// protocol's own lines go through the line buffer, as rare as they are; the others are
// noted where they lie (PEND).
static void
line_in_place(const char *l, size_t len)
{
	if (len == 0 || l[0] == '\0')
		return;  // empty, or empty as a text
	if (l[0] == '@') {
		memcpy(S.line, l, len);
		S.line_len = len;
		end_line();
		return;
	}
	if (l[0] == '[') {
		if (!PEND.counter)
			PEND.from = l;
		PEND.counter = l;
		PEND.counter_len = len;
	}
	PEND.shown = l;
	PEND.shown_len = len;
}

// Line assembly: a newline ends a line, carriage returns are dropped, and a line that
// reaches 8191 bytes is ended there, the byte that arrives next being lost. A line that
// lies whole in the read is taken where it is; others are assembled in S.line, the
// bytes up to the next newline (or up to a full line) found with memchr and copied
// whole, and carry over to the next read.
void
feed(const char *bytes, size_t n)
{
	const char *p = bytes, *end = bytes + n;
	int crs = memchr(bytes, '\r', n) != nullptr;
	while (p < end) {
		if (S.line_len == 0 && !crs) {
			size_t span = (size_t)(end - p) < LINE_MAX_LEN + 1 ? (size_t)(end - p)
				: LINE_MAX_LEN + 1;
			const char *nl = static_cast<const char *>(memchr(p, '\n', span));
			if (nl) {
				line_in_place(p, (size_t)(nl - p));
				p = nl + 1;
				continue;
			}
		}
		if (S.line_len == LINE_MAX_LEN) {
			end_line();
			p++;
			continue;
		}
		size_t room = LINE_MAX_LEN - S.line_len;
		size_t len = (size_t)(end - p) < room ? (size_t)(end - p) : room;
		const char *nl = static_cast<const char *>(memchr(p, '\n', len));
		const char *stop = nl ? nl : p + len;
		while (p < stop) {
			const char *cr = static_cast<const char *>(memchr(p, '\r', (size_t)(stop - p)));
			size_t k = (size_t)((cr ? cr : stop) - p);
			memcpy(S.line + S.line_len, p, k);
			S.line_len += k;
			p += k + (cr != nullptr);
		}
		if (nl) {
			end_line();
			p++;
		}
	}
	apply_pending();
}

// [SECTION] The build's end --------------------------------------------------------

// The message of a build that ended badly without saying why.
static void
stopped_message(int ok, int st)
{
	if (!ok)
		(void)failure(logged(), "%s", tr("The build ended, but its result could not be read. Its "
			"log has the details."));
	else if (WIFSIGNALED(st))
		// TRANSLATORS: %d is the number of the signal that ended the installer.
		(void)failure(logged(), tr("The build stopped (signal %d). Its log has the details."),
			WTERMSIG(st));
	else
		// TRANSLATORS: %d is the installer's exit status.
		(void)failure(logged(), tr("The build stopped (exit %d). Its log has the details."),
			WEXITSTATUS(st));
}

// The output has ended and the installer has exited (or its wait failed, unknown):
// reap it and choose the screen its end leads to. What is left of a stopped build's
// group goes now, while the installer's zombie still holds the group's id.
static void
finish(int unknown)
{
	int st = 0, ok = 0;
	if (!unknown) {
		if (S.stopping)
			signal_group(S.pid, SIGKILL);
		ok = reap(S.pid, &st);
	}
	end_guard();
	S.pid = 0;
	S.stopping = 0;
	close_log();
	if (S.cancelled) {
		S.state = S.needs_disc ? SETUP : UPDATE;
		return;
	}
	if (ok && WIFEXITED(st) && WEXITSTATUS(st) == 0 && !S.lost) {
		S.state = READY;
		S.needs_disc = 0;
		return;
	}
	if (S.state != FAILED)
		stopped_message(ok, st);
	// else an "@error " line, or the pipe's failure, said why
	if (S.log_why[0]) {
		// The sentence about the log goes whole; the message before it is cut to make room.
		char note[200], msg[sizeof S.msg];
		// TRANSLATORS: added to a failure's message; %s says why, in the system's words.
		int k = snprintf(note, sizeof note, tr("The log is incomplete: %s."), S.log_why);
		int keep = (int)sizeof msg - 2 - (k > 0 ? k : 0);
		size_t have = strlen(S.msg);
		if (keep > 0 && (size_t)keep < have)
			keep = (int)char_cut(S.msg, (size_t)keep);
		snprintf(msg, sizeof msg, "%.*s %s", keep > 0 ? keep : 0, S.msg, note);
		memcpy(S.msg, msg, sizeof msg);
	}
}

// Reads what the installer has written until the pipe is empty, for at most
// PUMP_LIMIT_MS so that a flood never keeps a frame or an event waiting. Each read
// takes as much as the pipe holds (1 MiB where the kernel grants it) into a static
// buffer, from which the log is written and the lines assembled: no copy in between.
// Returns how many bytes it read (1 for the end of output alone). At the end of output
// the pipe is closed; a read that fails for another reason than "nothing yet" ends the
// build as a failure.
static int
drain()
{
	static char buf[1 << 20];  // the largest pipe an unprivileged process is granted
	int got = 0;  // bytes read, bounded to what an int holds
	Uint32 t0 = now_ms();
	for (;;) {
		ssize_t n = read(S.fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && errno == EAGAIN)
			return got;
		if (n < 0) {
			// Cancelled, the build ends as cancelled all the same.
			if (!S.cancelled)
				// TRANSLATORS: %s is the system's reason, in its own words.
				(void)failure(logged(), tr("The build's output could not be read (%s). The "
					"build was stopped."), strerror(errno));
			S.lost = 1;
			close_fd(&S.fd);
			stop_build();
			return got;
		}
		if (n == 0) {
			close_fd(&S.fd);
			return got ? got : 1;
		}
		got = n > INT_MAX - got ? INT_MAX : got + (int)n;
		write_log(buf, (size_t)n);
		// A cancelled build is logged to its end, but the screen stands still.
		if (!S.cancelled)
			feed(buf, (size_t)n);
		if (now_ms() - t0 >= PUMP_LIMIT_MS)
			return got;
	}
}

// One turn of the build: drain the pipe, carry a stop through its grace, and end the
// run once the output has ended and the installer has exited, not before: a process
// that still holds the pipe keeps the build going, and an installer that closed its
// output but runs on keeps the working screen live. Returns how many bytes it read
// (non-zero when it read output): the loop's next wait depends on it, so that the
// installer never waits on a full pipe.
int
pump_build()
{
	if (S.pid <= 0)
		return 0;
	int got = S.fd >= 0 ? drain() : 0;
	if (S.stopping) {
		Uint32 t = now_ms() - S.stop_ms;
		if (!S.killed && t >= SHUTDOWN_LIMIT_MS) {
			signal_group(S.pid, SIGKILL);
			S.killed = 1;
		}
		// A pipe still held after the SIGKILL belongs to a process that left the group:
		// the launcher lets it go.
		if (S.killed && S.fd >= 0 && t >= SHUTDOWN_LIMIT_MS + KILL_WAIT_MS)
			close_fd(&S.fd);
	}
	if (S.fd < 0) {
		int end = exited(S.pid);
		if (end != 0) {
			finish(end < 0);
			session_build_ended();
			if (S.retry && S.state == FAILED)
				start_build();  // the "Try Again" that ended it
			S.retry = 0;
		}
	}
	return got;
}

// At the end of the run: a check or a build still running is ended. The build's pipe
// is closed first, so that the wait never depends on what it still has to say; its
// installer gets what is left of its grace (a full one unless it was told to stop
// before), then its group is killed and it is reaped.
void
end_build()
{
	end_status();
	if (S.fd >= 0)
		close_fd(&S.fd);
	if (S.pid > 0) {
		int st;
		Uint32 t0 = S.stopping ? S.stop_ms : now_ms();
		(void)finish_child(S.pid, t0, SHUTDOWN_LIMIT_MS, &st);
		end_guard();
		S.pid = 0;
		S.stopping = 0;
	}
	close_fd(&S.log);
}
