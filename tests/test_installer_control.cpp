// test_installer_control.cpp: the installer as the launcher talks to it, through fake
// installers: the status query (its answers, its failures, its time limit, the command
// line and environment it gets), the build run (environment, joined output,
// install.log, free space, the outcome table, one child at a time, a pipe that fails),
// BKF_LIMITS; then line assembly (feed) and the line protocol (interpret), called
// directly. How the children are started and ended is test_children.cpp's.

#include "fakes.h"

#include <climits>
#include <cmath>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <vector>

namespace {

class Installer : public FakeInstaller {};

std::string
cannot_run_status(const char *python)
{
	return std::string("The installer could not run (") + python +
		"). Reinstalling the app may help.";
}

const char NO_ANSWER[] = "The installer ran but did not say whether the game is built. "
	"Reinstalling the app may help.";
const char NOT_IN_TIME[] = "The installer did not answer in time. Try again; if it keeps "
	"happening, reinstalling the app may help.";

// A failed status query: its message, the plain title's flag, no logs line (nothing was
// logged), and a Try Again that asks again.
void
expect_check_failed(const char *msg)
{
	EXPECT_EQ(S.state, FAILED);
	EXPECT_STREQ(S.msg, msg);
	EXPECT_EQ(S.check_failed, 1);
	EXPECT_EQ(S.start_failed, 0);
	EXPECT_EQ(S.logs, 0);
}

// [SECTION] Status query ------------------------------------------------------------

struct StatusCase {
	const char *name;
	const char *body;  // sh body of the fake interpreter
	int needs_disc;    // before the query
	int state;
	int needs_disc_after;
};

const StatusCase STATUS_CASES[] = {
	{"both marks", "printf '%s' '{\"ready\": true, \"needs_disc\": true}'", 0, READY, 0},
	{"ready keeps needs_disc", "printf '{\"ready\": true}'", 1, READY, 1},
	{"ready mark without its space", "printf '{\"ready\":true}'", 1, UPDATE, 0},
	{"needs-disc mark without its space", "printf '{\"ready\": false, \"needs_disc\":true}'",
		0, UPDATE, 0},
	{"ready false with needs-disc", "printf '{\"ready\": false, \"needs_disc\": true}\\n'", 0,
		SETUP, 1},
	{"empty object", "printf '{}'", 1, UPDATE, 0},
	{"mark before a nested object", "printf '{\"ready\": true, \"build\": {\"age\": 3}}'", 0,
		UPDATE, 0},
	{"text before the object", "echo 'checking the game'; echo 'still'; printf '{\"ready\": true}'",
		0, READY, 0},
	{"text after the object holding a {", "printf '{\"ready\": true}\\nlog {x}\\n'", 0, UPDATE, 0},
	{"text after the object without {", "printf '{\"ready\": true}\\nbye\\n'", 0, READY, 0},
	{"answer split across writes", "printf '{\"rea'; sleep 0.05; printf 'dy\": true}'", 0,
		READY, 0},
	{"valid answer, exit status 1", "printf '{\"ready\": true}'; exit 1", 0, FAILED, 0},
	{"valid answer, exit status 127", "printf '{\"ready\": true}'; exit 127", 0, FAILED, 0},
	{"no {", "echo 'Traceback: something went wrong'", 0, FAILED, 0},
	{"no output at all", "exit 0", 0, FAILED, 0},
	{"a NUL before the answer", "printf 'x\\000{\"ready\": true}'", 0, FAILED, 0},
	{"a NUL after the answer hides what follows", "printf '{\"ready\": true}\\000{}'", 0, READY,
		0},
	{"answer past 4095 bytes", "head -c 4095 /dev/zero | tr '\\000' x; printf '{\"ready\": true}'",
		0, FAILED, 0},
	{"mark ends at byte 4095", "head -c 4081 /dev/zero | tr '\\000' x; printf '{\"ready\": true}'",
		0, READY, 0},
	{"mark cut at byte 4095", "head -c 4082 /dev/zero | tr '\\000' x; printf '{\"ready\": true}'",
		0, UPDATE, 0},
	{"answer, then a long tail", "printf '{\"ready\": true}'; head -c 100000 /dev/zero; exit 0", 0,
		READY, 0},
	{"killed by a signal after answering", "printf '{\"ready\": true}'; kill -KILL $$", 0, FAILED,
		0},
	{"ended by SIGTERM", "printf '{\"ready\": true}'; kill -TERM $$", 0, FAILED, 0},
	{"standard error ignored", "printf '{\"ready\": true}' >&2; printf '{}'", 0, UPDATE, 0},
	{"only standard error", "printf '{\"ready\": true}' >&2", 0, FAILED, 0},
	{"% conversions in the answer", "printf '%s' '%s%n%x {\"ready\": true, \"x\": \"%n\"}'", 0,
		READY, 0},
};

TEST_F(Installer, StatusAnswers)
{
	for (const StatusCase &c : STATUS_CASES) {
		SCOPED_TRACE(c.name);
		fresh(c.body);
		S.needs_disc = c.needs_disc;
		snprintf(S.msg, sizeof S.msg, "%s", "untouched");
		ASSERT_TRUE(run_status());
		EXPECT_EQ(S.state, c.state);
		EXPECT_EQ(S.needs_disc, c.needs_disc_after);
		if (c.state == FAILED)
			expect_check_failed(NO_ANSWER);  // the installer's own 127 included
		else
			EXPECT_STREQ(S.msg, "untouched");
		EXPECT_EQ(S.pid, 0);
		EXPECT_EQ(S.fd, -1);
		int st;
		errno = 0;
		EXPECT_EQ(waitpid(-1, &st, WNOHANG), -1) << "a child is left behind";
		EXPECT_EQ(errno, ECHILD);
	}
}

// An interpreter that cannot be run: the message names it, cut at 300 bytes.
TEST_F(Installer, StatusInterpreterCannotRun)
{
	std::string missing = dir + "/no/such/python3";
	std::string noexec = dir + "/bin/python-noexec";
	write_file(noexec, "#!/bin/sh\nprintf '{\"ready\": true}'\n", 0644);
	std::string longpath = dir + "/" + std::string(1000, 'p');
	struct {
		const char *name;
		std::string python;
		std::string msg;
	} cases[] = {
		{"missing", missing, cannot_run_status(missing.c_str())},
		{"not executable", noexec, cannot_run_status(noexec.c_str())},
		{"a directory", dir, cannot_run_status(dir.c_str())},
		{"a 1000-byte path", longpath, cannot_run_status(longpath.substr(0, 300).c_str())},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		launcher_reset();
		set_dirs(c.python, share, home);
		ASSERT_TRUE(run_status());
		expect_check_failed(c.msg.c_str());
		int st;
		errno = 0;
		EXPECT_EQ(waitpid(-1, &st, WNOHANG), -1) << "a child is left behind";
	}
}

// The vector itself: the mode in entry 7, the null in entry 8, both paths bounded.
TEST_F(Installer, InstallArgv)
{
	const char *argv[9];
	install_argv(argv, "--download");
	EXPECT_EQ(argv[0], g_python);
	EXPECT_STREQ(argv[1], "-I");
	EXPECT_EQ(std::string(argv[2]), share + "/src/bkf/tools/install/install.py");
	EXPECT_STREQ(argv[3], "--dest");
	EXPECT_EQ(argv[4], g_home);
	EXPECT_STREQ(argv[5], "--korvex");
	EXPECT_EQ(std::string(argv[6]), share + "/src/korvex");
	EXPECT_STREQ(argv[7], "--download");
	EXPECT_EQ(argv[8], nullptr);

	std::string longshare(1023, 's');
	set_dirs(python, longshare, home);
	install_argv(argv, "--status");
	EXPECT_EQ(std::string(argv[2]), (longshare + "/src/bkf/tools/install/install.py").substr(0, 1199));
	EXPECT_EQ(std::string(argv[6]), (longshare + "/src/korvex").substr(0, 1199));
	EXPECT_STREQ(argv[7], "--status");
}

// A real interpreter runs the script where the command line points, with "-I".
TEST_F(Installer, StatusThroughRealInterpreter)
{
	fake_py("import sys\n"
		"ok = sys.argv[1:] == ['--dest', '" + home + "', '--korvex', '" + share +
		"/src/korvex', '--status'] and sys.flags.isolated\n"
		"print('{\"ready\": false, \"needs_disc\": %s}' % ('true' if ok else 'false'))\n");
	ASSERT_TRUE(run_status());
	EXPECT_EQ(S.state, SETUP);
	EXPECT_EQ(S.needs_disc, 1);
}

// An installer that never answers, or answers and never exits, is killed and reaped
// once the (here lowered) limit has passed, and the query counts as failed.
TEST_F(Installer, StatusTimeLimit)
{
	std::string pidfile = dir + "/pid", helper = dir + "/helper";
	struct {
		const char *name;
		std::string body;
		int state;
	} cases[] = {
		{"silent", "echo $$ > " + pidfile + "\nexec sleep 30\n", FAILED},
		{"half an answer", "echo $$ > " + pidfile + "\nprintf '{\"rea'\nexec sleep 30\n",
			FAILED},
		{"answers, closes its output, lingers",
			"echo $$ > " + pidfile + "\nprintf '{\"ready\": true}'\nexec >&-\nexec sleep 30\n",
			FAILED},
		{"ignores SIGTERM", "trap '' TERM\necho $$ > " + pidfile + "\nexec sleep 30\n", FAILED},
		// It has exited with its answer given: the answer counts, and the helper goes.
		{"answers and exits, a helper holds its output",
			"echo $$ > " + pidfile + "\nsleep 30 &\necho $! > " + helper +
			"\nprintf '{\"ready\": true}'\n", READY},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		launcher_reset();
		set_dirs(python, share, home);
		(void)remove(pidfile.c_str());
		(void)remove(helper.c_str());
		STATUS_LIMIT_MS = 300;
		fake(c.body);
		ASSERT_TRUE(run_status());
		EXPECT_EQ(S.state, c.state);
		if (c.state == FAILED)
			expect_check_failed(NOT_IN_TIME);
		pid_t pid = read_pid(pidfile);
		ASSERT_GT(pid, 0);
		EXPECT_TRUE(reaped(pid)) << "the status child is left as a zombie or still runs";
		EXPECT_TRUE(dead(pid));
		if (c.state == READY) {
			EXPECT_TRUE(wait_for([&] { return dead(read_pid(helper)); }, 5000))
				<< "the helper holding the pipe lives on";
		}
	}
}

// Calls f with no descriptor left to open: the limit lowered to the highest open one,
// and every free number below it taken. Both are given back before it returns; false
// when the limit could not be lowered.
bool
without_descriptors(void (*f)())
{
	struct rlimit rl, low;
	if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
		return false;
	int top = 0;
	for (int fd = 0; fd < 4096; fd++)
		if (fcntl(fd, F_GETFD) >= 0)
			top = fd;
	low = rl;
	low.rlim_cur = (rlim_t)top + 1;
	if (setrlimit(RLIMIT_NOFILE, &low) != 0)
		return false;
	std::vector<int> fill;
	for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
		fill.push_back(fd);
	f();
	for (int fd : fill)
		(void)close(fd);
	(void)setrlimit(RLIMIT_NOFILE, &rl);
	return true;
}

// Without a process for the installer (here: no descriptor left for its pipes) the
// query says so in the system's words; "Try Again" then asks the installer again, the
// checking screen first, and never starts a build.
TEST_F(Installer, StatusWithoutAProcessThenTryAgain)
{
	fake("printf '{\"ready\": true}'\n");
	ASSERT_TRUE(without_descriptors(start_status));
	expect_check_failed("The installer could not be started: Too many open files.");
	EXPECT_EQ(S.check_pid, 0);

	EXPECT_EQ(act(ACT_RETRY, 0, nullptr), 0);
	EXPECT_EQ(S.state, CHECKING);
	EXPECT_EQ(S.check_failed, 0);
	EXPECT_EQ(S.pid, 0) << "Try Again started a build";
	ASSERT_TRUE(run_status());
	EXPECT_EQ(S.state, READY);
	EXPECT_FALSE(exists(home + "/logs/install.log")) << "Try Again ran a build";
}

// The system refuses a process (a user at its process limit): the query says so, with
// the system's reason.
TEST_F(Installer, StatusWhenTheSystemRefusesAProcess)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "only root can become a user of its own with a process limit of 1";
	int st;
	std::string got = in_fork([](int fd) {
		struct rlimit one = {1, 1};
		if (setgid(54321) != 0 || setuid(54321) != 0 || setrlimit(RLIMIT_NPROC, &one) != 0)
			_exit(2);
		reset_state();
		start_status();
		char out[600];
		int n = snprintf(out, sizeof out, "%d %d %d|%s", S.state, S.check_failed,
			(int)S.check_pid, S.msg);
		(void)!write(fd, out, (size_t)n);
	}, &st);
	ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the child could not become user 54321";
	EXPECT_EQ(got, std::to_string(FAILED) + " 1 0|The installer could not be started: "
		"Resource temporarily unavailable.");
}

// [SECTION] Build run ---------------------------------------------------------------

// What each child of the installer gets, by its mode: a command line of nine entries
// (the script and recompiler paths from g_share, g_home as the destination, the mode
// last); the launcher's environment, which the status query gets as it is and the build
// with BKF_PGROUP=1 and PYTHONUNBUFFERED=1 in place of any values there; standard error
// on /dev/null for the status query and on the output pipe for the build; no descriptor
// of the launcher's. The launcher's own environment stays as it was.
TEST_F(Installer, ChildCommandLineEnvironmentAndDescriptors)
{
	std::string rec = dir + "/rec";
	struct {
		const char *name;
		bool build;                          // the build run; else the status query
		const char *pgroup, *unbuffered;     // in the launcher's environment; null: unset
		const char *want_pgroup, *want_unbuffered;  // in the child's; null: unset
	} cases[] = {
		{"status query", false, nullptr, nullptr, nullptr, nullptr},
		{"status query, both present", false, "0", "no", "0", "no"},
		{"build", true, nullptr, nullptr, "1", "1"},
		{"build, both present", true, "0", "no", "1", "1"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		launcher_reset();
		set_dirs(python, share, home);
		if (c.pgroup) {
			ASSERT_EQ(setenv("BKF_PGROUP", c.pgroup, 1), 0);
		}
		if (c.unbuffered) {
			ASSERT_EQ(setenv("PYTHONUNBUFFERED", c.unbuffered, 1), 0);
		}
		ASSERT_EQ(setenv("BKF_TEST_MARK", "inherited", 1), 0);
		fake("printf '%s\\n' \"$0\" \"$@\" > " + rec + ".argv\n"
			"env > " + rec + ".env\n"
			"o=$(readlink /proc/$$/fd/1 /proc/$$/fd/2); echo \"$o\" > " + rec + ".out\n"
			"ls /proc/$$/fd > " + rec + ".fds\n"
			"printf '{\"ready\": true}'\n");
		ASSERT_EQ(dup2(open("/dev/null", O_RDONLY), 57), 57);  // an open descriptor of the launcher
		if (c.build) {
			start_build();
			(void)close(57);
			ASSERT_TRUE(drain_build());
		} else {
			bool ran = run_status();
			(void)close(57);
			ASSERT_TRUE(ran);
		}
		EXPECT_EQ(S.state, READY);

		EXPECT_EQ(read_file(rec + ".argv"), python + "\n-I\n" + share +
			"/src/bkf/tools/install/install.py\n--dest\n" + home + "\n--korvex\n" + share +
			"/src/korvex\n" + (c.build ? "--download" : "--status") + "\n");
		std::string env = "\n" + read_file(rec + ".env");
		EXPECT_NE(env.find("\nBKF_TEST_MARK=inherited\n"), std::string::npos);
		for (auto [name, want] : {std::pair{"BKF_PGROUP", c.want_pgroup},
			     std::pair{"PYTHONUNBUFFERED", c.want_unbuffered}}) {
			std::string line = "\n" + std::string(name) + "=";
			size_t at = env.find(line);
			std::string got = at == std::string::npos ? "<unset>" :
				env.substr(at + line.size(), env.find('\n', at + 1) - at - line.size());
			EXPECT_EQ(got, want ? want : "<unset>") << name << " in the child";
		}
		// Output and error: one pipe for the build; the query's error goes nowhere.
		std::string out = read_file(rec + ".out"), first = out.substr(0, out.find('\n') + 1);
		EXPECT_EQ(first.rfind("pipe:", 0), 0u) << out;
		EXPECT_EQ(out, first + (c.build ? first : "/dev/null\n"));
		EXPECT_EQ(("\n" + read_file(rec + ".fds")).find("\n57\n"), std::string::npos);

		const char *pg = getenv("BKF_PGROUP"), *ub = getenv("PYTHONUNBUFFERED");
		EXPECT_STREQ(pg ? pg : "<unset>", c.pgroup ? c.pgroup : "<unset>");
		EXPECT_STREQ(ub ? ub : "<unset>", c.unbuffered ? c.unbuffered : "<unset>");
		(void)unsetenv("BKF_PGROUP");
		(void)unsetenv("PYTHONUNBUFFERED");
		(void)unsetenv("BKF_TEST_MARK");
	}
}

// Standard output and standard error share one pipe: their lines arrive in the order
// written, and the log holds them so.
TEST_F(Installer, BuildJoinsOutputAndErrorInOrder)
{
	fake("echo one\necho two >&2\necho three\necho '@step 1 2 four' >&2\necho five >&2\n");
	start_build();
	ASSERT_TRUE(drain_build());
	EXPECT_EQ(log(), "one\ntwo\nthree\n@step 1 2 four\nfive\n");
	EXPECT_STREQ(S.last_line, "five");
	EXPECT_STREQ(S.step_label, "four");
	EXPECT_EQ(S.state, READY);
}

// install.log holds every byte as read: carriage returns, NULs, bytes that are no
// UTF-8, protocol lines, a line past the assembly limit, and an unfinished last line,
// which reaches the log only.
TEST_F(Installer, BuildLogHoldsExactlyTheBytes)
{
	static const char odd[] = "\0\xff\xfe %s%n\n";  // a NUL, bytes that are no UTF-8, conversions
	std::vector<std::string> chunks = {
		"@step 1 3 Fetch\r\n", "[1/4] comp", "iling a.c\n", std::string(odd, sizeof odd - 1),
		std::string(9000, 'x') + "\n", "@progress 0.5\r\n@done\n", "done here\n",
		"tail without a newline"};
	std::string script = "import os, sys, time\nfor c in [";
	std::string all;
	for (const std::string &c : chunks) {
		script += "bytes.fromhex('";
		for (unsigned char b : c) {
			char hex[3];
			snprintf(hex, sizeof hex, "%02x", b);
			script += hex;
		}
		script += "'),";
		all += c;
	}
	script += "]:\n    os.write(1, c)\n    time.sleep(0.01)\n";
	fake_py(script);
	start_build();
	ASSERT_TRUE(drain_build());
	EXPECT_EQ(S.state, READY);
	std::string got = log();
	EXPECT_EQ(got.size(), all.size());
	EXPECT_TRUE(got == all) << "install.log differs from what the installer wrote";
	EXPECT_STREQ(S.last_line, "done here");
	EXPECT_EQ(S.step, 1);
	EXPECT_EQ(S.progress, 0.5);
	EXPECT_EQ(S.line_len, strlen("tail without a newline"));
}

// Each start truncates the log, so it holds the latest run only; the log is flushed at
// every read, so it is complete while the installer still runs.
TEST_F(Installer, BuildLogTruncatedFlushed)
{
	write_file(home + "/logs/install.log", std::string(10000, 'o'));
	std::string go = dir + "/go", runs = dir + "/runs";
	fake("n=$(cat " + runs + " 2>/dev/null || echo 0); n=$((n+1)); echo $n > " + runs + "\n"
		"echo \"run $n\"\n"
		"while [ ! -e " + go + " ]; do sleep 0.01; done\n");
	for (int run = 1; run <= 2; run++) {
		SCOPED_TRACE(run);
		(void)remove(go.c_str());
		start_build();
		std::string want = "run " + std::to_string(run);
		ASSERT_TRUE(pump_until([&] { return want == S.last_line; }));
		EXPECT_EQ(log(), want + "\n") << "not flushed, or not truncated";
		write_file(go, "");
		ASSERT_TRUE(drain_build());
		EXPECT_EQ(log(), want + "\n");
		EXPECT_EQ(S.log, -1);
	}
}

// A log that cannot be opened or written: the build goes on without it (the player's
// build matters more than its log), and if the build fails its message adds why the
// log is incomplete.
TEST_F(Installer, LogThatCannotBeWritten)
{
	const char *STOPPED = "The build stopped (exit 1). Its log has the details.";
	struct {
		const char *name;
		int where;          // 0 logs a file, 1 a folder for install.log, 2 a size limit
		const char *body;
		int state;
		std::string msg;    // empty: READY
	} cases[] = {
		{"logs is a file, build fails", 0, "echo hello\nexit 1\n", FAILED,
			std::string(STOPPED) + " The log is incomplete: Not a directory."},
		{"logs is a file, build succeeds", 0, "echo hello\nexit 0\n", READY, ""},
		{"install.log is a folder", 1, "echo hello\nexit 1\n", FAILED,
			std::string(STOPPED) + " The log is incomplete: it is not a regular file."},
		{"the file grows past its limit", 2,
			"head -c 200000 /dev/zero | tr '\\000' x\necho\necho hello\nexit 1\n", FAILED,
			std::string(STOPPED) + " The log is incomplete: File too large."},
		{"the limit, after an @error line", 2,
			"echo '@error The disk is full.'\nhead -c 200000 /dev/zero | tr '\\000' x\necho\n"
			"echo hello\nexit 1\n",
			FAILED, "The disk is full. The log is incomplete: File too large."},
		{"the limit, an @error line that fills the message", 2,
			"printf '@error %0600d\\n' 0\nhead -c 200000 /dev/zero | tr '\\000' x\necho\n"
			"echo hello\nexit 1\n",
			FAILED, std::string(511 - 39, '0') + " The log is incomplete: File too large."},
		{"the limit, the room for the note ends inside a character", 2,
			"printf '@error %0471d\\303\\251%0100d\\n' 0 0\nhead -c 200000 /dev/zero | "
			"tr '\\000' x\necho\necho hello\nexit 1\n",
			FAILED, std::string(471, '0') + " The log is incomplete: File too large."},
		{"the limit, build succeeds", 2,
			"head -c 200000 /dev/zero | tr '\\000' x\necho\necho hello\n", READY, ""},
	};
	struct rlimit old;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
	void (*xfsz)(int) = signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		launcher_reset();
		set_dirs(python, share, home);
		remove_tree(home);
		if (c.where == 0)
			write_file(home + "/logs", "a file where the logs directory should be");
		if (c.where == 1)
			make_dirs(home + "/logs/install.log/kept");
		fake(c.body);
		S.state = UPDATE;
		struct rlimit low = old;
		low.rlim_cur = 65536;
		if (c.where == 2) {
			ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
		}
		start_build();
		bool ended = drain_build();
		(void)setrlimit(RLIMIT_FSIZE, &old);
		ASSERT_TRUE(ended);
		EXPECT_EQ(S.state, c.state);
		EXPECT_STREQ(S.last_line, "hello");
		if (c.state == FAILED) {
			EXPECT_EQ(std::string(S.msg), c.msg);
		}
		if (c.where == 2) {
			EXPECT_EQ(read_file(home + "/logs/install.log").size(), 65536u);
		}
	}
	(void)signal(SIGXFSZ, xfsz);
}

// install.log is never written through a link, and never emptied before it is
// checked: a symbolic link, a hard link, a FIFO or a socket at its name, or a link in
// place of the logs folder, is removed (never what it led to) and the log made anew, a
// plain file with one link that holds the build's output. The player's files the links
// led to are as they were. The data folder itself may be a link.
TEST_F(Installer, LogsAreNeverWrittenThroughALink)
{
	const std::string outside = dir + "/outside", precious = outside + "/precious";
	const std::string logs = home + "/logs", log = logs + "/install.log";
	struct {
		const char *name;
		int (*plant)(const std::string &at, const std::string &to);
		int logs_link;  // the logs folder is the link, to outside
	} cases[] = {
		{"a symbolic link", [](const std::string &at, const std::string &to) {
			return symlink(to.c_str(), at.c_str()); }, 0},
		{"a dangling symbolic link", [](const std::string &at, const std::string &to) {
			return symlink((to + ".new").c_str(), at.c_str()); }, 0},
		{"a hard link", [](const std::string &at, const std::string &to) {
			return link(to.c_str(), at.c_str()); }, 0},
		{"a FIFO", [](const std::string &at, const std::string &) {
			return mkfifo(at.c_str(), 0644); }, 0},
		{"the logs folder a link", nullptr, 1},
	};
	fake("echo built\nexit 1\n");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		launcher_reset();
		set_dirs(python, share, home);
		remove_tree(home);
		remove_tree(outside);
		write_file(precious, "the player's own\n");
		write_file(outside + "/install.log", "the player's own log\n");
		if (c.logs_link) {
			make_dirs(home);
			ASSERT_EQ(symlink(outside.c_str(), logs.c_str()), 0);
		} else {
			make_dirs(logs);
			ASSERT_EQ(c.plant(log, precious), 0);
		}
		S.state = UPDATE;
		start_build();
		ASSERT_TRUE(drain_build());
		EXPECT_EQ(std::string(S.msg), "The build stopped (exit 1). Its log has the details.");
		struct stat st;
		ASSERT_EQ(lstat(log.c_str(), &st), 0);
		EXPECT_TRUE(S_ISREG(st.st_mode));
		EXPECT_EQ(st.st_nlink, 1u);
		EXPECT_EQ(read_file(log), "built\n");
		ASSERT_EQ(lstat(logs.c_str(), &st), 0);
		EXPECT_TRUE(S_ISDIR(st.st_mode));
		EXPECT_EQ(read_file(precious), "the player's own\n");
		EXPECT_EQ(read_file(outside + "/install.log"), "the player's own log\n");
		EXPECT_FALSE(exists(precious + ".new"));
	}

	// A data folder that is itself a link to one elsewhere is used as it is.
	launcher_reset();
	remove_tree(home);
	make_dirs(outside + "/moved");
	ASSERT_EQ(symlink((outside + "/moved").c_str(), home.c_str()), 0);
	set_dirs(python, share, home);
	S.state = UPDATE;
	start_build();
	ASSERT_TRUE(drain_build());
	EXPECT_EQ(read_file(outside + "/moved/logs/install.log"), "built\n");
	(void)unlink(home.c_str());
	remove_tree(outside);
}

// A first-time setup starts only with room for it: below ROOM_NEEDED free where the
// data folder is to be, the failure screen (titled as a setup) says what is needed and
// what is free where, rounded down, and nothing is started. A rebuild is not checked.
TEST_F(Installer, RoomBeforeASetup)
{
	fake("exit 0\n");
	make_dirs(dir + "/parent");
	set_dirs(python, share, dir + "/parent/data");
	write_file(dir + "/parent/data/logs/install.log", "the last build's log\n");
	remove_tree(dir + "/parent/data");
	struct statvfs vs;
	ASSERT_EQ(statvfs((dir + "/parent").c_str(), &vs), 0);
	unsigned long long free = (unsigned long long)vs.f_bavail * vs.f_frsize;
	ROOM_NEEDED = free + (1ull << 40);  // more than the disk has, whatever it has

	for (int state : {SETUP, FAILED}) {
		SCOPED_TRACE(state == SETUP ? "Download and Build" : "Try Again without data");
		S.state = state;
		S.needs_disc = state == SETUP;
		EXPECT_EQ(act(state == SETUP ? ACT_BUILD : ACT_RETRY, 0, nullptr), 0);
		EXPECT_EQ(S.state, FAILED);
		EXPECT_EQ(S.needs_disc, 1);
		EXPECT_EQ(S.pid, 0);
		// The free space changes as the machine works: the words around it are fixed.
		std::string msg = S.msg, head = "Setting up needs about 3 GB of free space; " + dir +
			"/parent has ";
		EXPECT_EQ(msg.substr(0, head.size()), head);
		EXPECT_EQ(msg.substr(msg.size() - 9), free < 1000000000ull ? " MB free." : " GB free.");
		EXPECT_EQ(S.logs, 0) << "a refusal before anything ran points at the logs";
		EXPECT_FALSE(exists(dir + "/parent/data")) << "the check made the data folder";
	}
	S.state = UPDATE;
	S.needs_disc = 0;
	start_build();
	EXPECT_EQ(S.state, WORKING) << "a rebuild was checked for room";
	ASSERT_TRUE(drain_build());
	reset_limits();

	struct {
		unsigned long long bytes, whole, tenths;
	} rows[] = {
		{0, 0, 0}, {99999999, 0, 0}, {100000000, 0, 1}, {1234567890, 1, 2},
		{2999999999, 2, 9}, {3000000000, 3, 0}, {67108864, 0, 0}, {12345678901234, 12345, 6},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.bytes);
		unsigned long long whole, tenths;
		gb_down(r.bytes, &whole, &tenths);
		EXPECT_EQ(whole, r.whole);
		EXPECT_EQ(tenths, r.tenths);
	}
}

// pump_build() returns at once with nothing to read, reads for at most PUMP_LIMIT_MS
// (here 0: a single read, of at most what the pipe holds), and says whether it read.
TEST_F(Installer, PumpReturnsAndBounds)
{
	EXPECT_EQ(pump_build(), 0) << "no pipe open";
	std::string go = dir + "/go";
	fake("while [ ! -e " + go + " ]; do sleep 0.01; done\n"
		"head -c 3000000 /dev/zero | tr '\\000' x\necho\necho flood over\n");
	start_build();
	EXPECT_EQ(pump_build(), 0) << "nothing written yet";
	EXPECT_EQ(S.state, WORKING);
	write_file(go, "");
	struct pollfd p = {S.fd, POLLIN, 0};
	ASSERT_EQ(poll(&p, 1, (int)WATCHDOG_MS), 1);
	PUMP_LIMIT_MS = 0;
	EXPECT_NE(pump_build(), 0);
	EXPECT_GE(S.fd, 0) << "one call drained the whole flood";
	EXPECT_LE(log().size(), 1u << 20);
	reset_limits();
	ASSERT_TRUE(drain_build());
	EXPECT_EQ(log().size(), 3000000u + 1 + strlen("flood over\n"));
	EXPECT_STREQ(S.last_line, "flood over");
}

// The outcome table: how the installer ends, whether an error line came and whether
// the user cancelled decide the screen.
struct OutcomeCase {
	const char *name;
	const char *body;     // the fake's sh body; "up" marks the moment to cancel
	int cancel;
	int needs_disc;       // before the start
	int state;
	const char *msg;      // null: the message from before the start stays
	int needs_disc_after;
};

// Installers that say "up" and then wait to be cancelled, ending with a chosen status
// on SIGTERM. (Python: a trap in sh can miss a signal that arrives just before "wait".)
#define WAITING(first, status) \
	"#!/usr/bin/python3\nimport signal, sys, time\n" first \
	"signal.signal(signal.SIGTERM, lambda *a: sys.exit(" status "))\n" \
	"print('up', flush=True)\ntime.sleep(60)\n"
constexpr const char *WAITS = WAITING("", "0");
constexpr const char *WAITS3 = WAITING("", "3");
constexpr const char *ERROR_WAITS = WAITING("print('@error broke', flush=True)\n", "1");

const OutcomeCase OUTCOMES[] = {
	{"exit 0", "echo built\nexit 0", 0, 1, READY, nullptr, 0},
	{"exit 2", "exit 2", 0, 0, FAILED, "The build stopped (exit 2). Its log has the details.", 0},
	{"exit 255", "exit 255", 0, 1, FAILED,
		"The build stopped (exit 255). Its log has the details.", 1},
	{"SIGKILL", "echo dying\nkill -KILL $$", 0, 0, FAILED,
		"The build stopped (signal 9). Its log has the details.", 0},
	{"SIGTERM", "kill -TERM $$", 0, 0, FAILED,
		"The build stopped (signal 15). Its log has the details.", 0},
	{"@error then 1", "echo '@error The disc image did not download.'\nexit 1", 0, 0, FAILED,
		"The disc image did not download.", 0},
	{"@error then a signal", "echo '@error Out of space.'\nkill -KILL $$", 0, 0, FAILED,
		"Out of space.", 0},
	{"@error then 0", "echo '@error only a warning'\nexit 0", 0, 1, READY, "only a warning", 0},
	{"two @error lines then 1", "echo '@error first'\necho '@error second'\nexit 1", 0, 0, FAILED,
		"second", 0},
	{"@error without its space then 1", "echo '@error'\nexit 1", 0, 0, FAILED,
		"The build stopped (exit 1). Its log has the details.", 0},
	{"cancel then 0, first setup", WAITS, 1, 1, SETUP, nullptr, 1},
	{"cancel then 0, update", WAITS, 1, 0, UPDATE, nullptr, 0},
	{"cancel then 3", WAITS3, 1, 1, SETUP, nullptr, 1},
	{"cancel after an @error line", ERROR_WAITS, 1, 0, UPDATE, "broke", 0},
};

TEST_F(Installer, BuildOutcomes)
{
	for (const OutcomeCase &c : OUTCOMES) {
		SCOPED_TRACE(c.name);
		fresh(c.body);
		S.state = c.needs_disc ? SETUP : UPDATE;
		S.needs_disc = c.needs_disc;
		snprintf(S.msg, sizeof S.msg, "%s", "from before");
		start_build();
		ASSERT_EQ(S.state, WORKING);
		ASSERT_GT(S.pid, 0);
		if (c.cancel) {
			ASSERT_TRUE(pump_until([] { return !strcmp(S.last_line, "up"); }));
			cancel_build();
			EXPECT_EQ(S.cancelled, 1);
		}
		pid_t pid = S.pid;
		ASSERT_TRUE(drain_build());
		EXPECT_EQ(S.state, c.state);
		EXPECT_STREQ(S.msg, c.msg ? c.msg : "from before");
		EXPECT_EQ(S.needs_disc, c.needs_disc_after);
		EXPECT_EQ(S.pid, 0);
		EXPECT_EQ(S.fd, -1);
		EXPECT_EQ(S.log, -1);
		EXPECT_TRUE(reaped(pid));
	}
}

// An interpreter that cannot run: its child's own error line sets the message, and
// reaches the log.
TEST_F(Installer, BuildInterpreterCannotRun)
{
	std::string missing = dir + "/no/such/python3";
	std::string noexec = dir + "/bin/python-noexec";
	write_file(noexec, "#!/bin/sh\nexit 0\n", 0644);
	struct {
		const char *name;
		std::string python, why;
	} cases[] = {
		{"missing", missing, "No such file or directory"},
		{"not executable", noexec, "Permission denied"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		launcher_reset();
		set_dirs(c.python, share, home);
		S.state = UPDATE;
		start_build();
		ASSERT_TRUE(drain_build());
		std::string msg = "cannot run " + c.python + ": " + c.why;
		EXPECT_EQ(S.state, FAILED);
		EXPECT_EQ(std::string(S.msg), msg);
		EXPECT_EQ(log(), "@error " + msg + "\n");
	}
}

// "Try Again" from the failure screen with no data directory (or one that holds only
// the claim's lock, as the claim makes it) makes the run a first-time setup; from other
// screens, or with the game's files there, needs_disc stays.
TEST_F(Installer, RetryWithoutDataDirectory)
{
	struct {
		const char *name;
		int state, home_exists, needs_disc, needs_disc_started, after_cancel;
	} cases[] = {
		{"failed, no data dir", FAILED, 0, 0, 1, SETUP},
		{"failed, data dir with the game's files", FAILED, 1, 0, 0, UPDATE},
		{"failed, data dir with only the claim's lock", FAILED, 2, 0, 1, SETUP},
		{"failed, no data dir, already setup", FAILED, 0, 1, 1, SETUP},
		{"update, no data dir", UPDATE, 0, 0, 0, UPDATE},
	};
	fake(WAITS);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		launcher_reset();
		set_dirs(python, share, home);
		remove_tree(home);
		if (c.home_exists == 1)
			make_dirs(home + "/build");
		if (c.home_exists == 2)
			write_file(home + "/" + LOCK_NAME, "");
		S.state = c.state;
		S.needs_disc = c.needs_disc;
		start_build();
		EXPECT_EQ(S.needs_disc, c.needs_disc_started);
		EXPECT_TRUE(exists(home + "/logs/install.log"));
		ASSERT_TRUE(pump_until([] { return !strcmp(S.last_line, "up"); }));
		cancel_build();
		ASSERT_TRUE(drain_build());
		EXPECT_EQ(S.state, c.after_cancel);
	}
}

// While a child is recorded no second one starts: a second activation in one batch
// leaves the first run, its pipe and its log alone. "Try Again" while an errored
// installer still runs ends it, and the next run starts once it has ended, not before:
// until then its log is left alone too.
TEST_F(Installer, OneChildAtATime)
{
	std::string go = dir + "/go", runs = dir + "/runs";
	fake("echo started >> " + runs + "\n"
		"echo '@error The patch is damaged.'\n"
		"trap 'echo told to stop; exit 3' TERM\n"
		"while [ ! -e " + go + " ]; do sleep 0.01; done\n"
		"echo after\nexit 1\n");
	S.state = UPDATE;
	start_build();
	pid_t pid = S.pid;
	int fd = S.fd;
	int log_fd = S.log;
	start_build();
	EXPECT_EQ(act(ACT_BUILD, 0, nullptr), 0);
	EXPECT_EQ(S.pid, pid);
	EXPECT_EQ(S.fd, fd);
	EXPECT_EQ(S.log, log_fd);

	ASSERT_TRUE(pump_until([] { return S.state == FAILED; }));
	EXPECT_STREQ(S.msg, "The patch is damaged.");
	EXPECT_EQ(S.pid, pid) << "the errored installer still runs";
	EXPECT_EQ(act(ACT_RETRY, 0, nullptr), 0);
	EXPECT_EQ(S.pid, pid);
	EXPECT_EQ(S.state, FAILED);
	EXPECT_EQ(log(), "@error The patch is damaged.\n") << "the waiting start truncated the log";

	ASSERT_TRUE(pump_until([&] { return S.pid != pid; })) << "the errored installer ran on";
	EXPECT_GT(S.pid, 0) << "the next run did not start";
	EXPECT_EQ(S.state, WORKING);
	ASSERT_TRUE(pump_until([] { return S.state == FAILED; }));
	EXPECT_EQ(read_file(runs), "started\nstarted\n");
	write_file(go, "");
	ASSERT_TRUE(drain_build());
	EXPECT_EQ(S.state, FAILED);
	EXPECT_STREQ(S.msg, "The patch is damaged.");
	EXPECT_STREQ(S.last_line, "after");
	EXPECT_EQ(log(), "@error The patch is damaged.\nafter\n") << "the second run's log";

	// Once the run has ended, "Try Again" starts the next one at once.
	(void)remove(go.c_str());
	write_file(go, "");
	EXPECT_EQ(act(ACT_RETRY, 0, nullptr), 0);
	EXPECT_GT(S.pid, 0);
	ASSERT_TRUE(drain_build());
	EXPECT_EQ(read_file(runs), "started\nstarted\nstarted\n");
}

// [SECTION] Failures, the query beside the loop, limits ---------------------------

// A read of the pipe that fails for another reason than "nothing yet" ends the build as
// a failure that says so, and stops the installer.
TEST_F(Installer, PipeThatCannotBeRead)
{
	fake("echo up\nwhile :; do sleep 0.05; done\n");
	S.state = UPDATE;
	start_build();
	pid_t pid = S.pid;
	ASSERT_TRUE(pump_until([] { return !strcmp(S.last_line, "up"); }));
	int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
	ASSERT_GE(d, 0);
	ASSERT_EQ(dup2(d, S.fd), S.fd);  // the read end becomes a directory: EISDIR
	(void)close(d);
	ASSERT_TRUE(drain_build(10000));
	EXPECT_EQ(S.state, FAILED);
	EXPECT_STREQ(S.msg,
		"The build's output could not be read (Is a directory). The build was stopped.");
	EXPECT_TRUE(reaped(pid));
}

// A build that cannot start leaves install.log as the last build left it; an
// environment too large for the child's fixed vector is refused, not cut.
TEST_F(Installer, BuildThatCannotStartKeepsTheLog)
{
	write_file(home + "/logs/install.log", "the last build's log\n");
	fake("exit 0\n");
	S.state = UPDATE;

	ASSERT_TRUE(without_descriptors(start_build));  // no room for a pipe
	EXPECT_EQ(S.state, FAILED);
	EXPECT_STREQ(S.msg, "The build could not start.");
	EXPECT_EQ(S.pid, 0);
	EXPECT_EQ(S.log, -1);
	EXPECT_EQ(log(), "the last build's log\n");

	S.state = UPDATE;
	for (int i = 0; i < 4100; i++)
		ASSERT_EQ(setenv(("BKF_FILLER_" + std::to_string(i)).c_str(), "x", 1), 0);
	start_build();
	for (int i = 0; i < 4100; i++)
		(void)unsetenv(("BKF_FILLER_" + std::to_string(i)).c_str());
	EXPECT_EQ(S.state, FAILED);
	EXPECT_EQ(S.pid, 0);
	EXPECT_EQ(log(), "the last build's log\n");
}

// The status query runs beside the loop: a turn never waits for the installer, the
// answer is judged once its output has ended and it has exited, and a quit while it
// runs ends it, its group and a child deaf to SIGTERM within CHECK_GRACE_MS.
TEST_F(Installer, StatusBesideTheLoop)
{
	std::string g = dir + "/g", go = dir + "/go";
	fake("while [ ! -e " + go + " ]; do sleep 0.01; done\nprintf '{\"ready\": true}'\n");
	start_status();
	ASSERT_GT(S.check_pid, 0);
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(pump_status(), 0);
	EXPECT_EQ(S.state, CHECKING) << "a turn waited for the answer";
	write_file(go, "");
	Uint32 t0 = test_ms();
	while (S.check_pid > 0 && test_ms() - t0 < WATCHDOG_MS) {
		turn_wait(S.check_fd);
		(void)pump_status();
	}
	EXPECT_EQ(S.state, READY);

	launcher_reset();
	set_dirs(python, share, home);
	fake("trap '' TERM\nsleep 60 &\necho $! > " + g + "\nwhile :; do sleep 0.05; done\n");
	start_status();
	pid_t pid = S.check_pid;
	ASSERT_TRUE(wait_for([&] { return read_pid(g) > 0; }));
	end_status();
	EXPECT_EQ(S.check_pid, 0);
	EXPECT_EQ(S.check_fd, -1);
	EXPECT_TRUE(reaped(pid));
	EXPECT_TRUE(wait_for([&] { return dead(read_pid(g)); }, 5000)) << "its group lives on";
	EXPECT_EQ(S.state, CHECKING);
}

// BKF_LIMITS: "status=S,grace=S,bus=S" in seconds, any part alone; anything else
// changes nothing.
TEST_F(Installer, Limits)
{
	struct {
		const char *value;
		Uint32 status, grace, bus;
	} taken[] = {
		{"status=2,grace=0.5", 2000, 500, 3000},
		{"grace=0.25", 60000, 250, 3000},
		{"status=0.3", 300, 5000, 3000},
		{"grace=1,status=90", 90000, 1000, 3000},
		{"bus=0.2", 60000, 5000, 200},
		{"status=1,bus=0.5,grace=2", 1000, 2000, 500},
	};
	for (const auto &c : taken) {
		SCOPED_TRACE(c.value);
		reset_limits();
		EXPECT_EQ(read_limits(c.value), 1);
		EXPECT_EQ(STATUS_LIMIT_MS, c.status);
		EXPECT_EQ(SHUTDOWN_LIMIT_MS, c.grace);
		EXPECT_EQ(CALL_LIMIT_MS, c.bus);
	}
	for (const char *value : {"status=0", "status=-1", "status=", "status=2,",
		     "status=2;grace=1", "limit=3", "status=1e9", "status=nan", "bus=1,status=x",
		     ""}) {
		SCOPED_TRACE(value);
		reset_limits();
		EXPECT_EQ(read_limits(value), 0);
		EXPECT_EQ(STATUS_LIMIT_MS, 60000u) << "the default, unchanged";
		EXPECT_EQ(SHUTDOWN_LIMIT_MS, 5000u) << "the default, unchanged";
		EXPECT_EQ(CALL_LIMIT_MS, 3000u) << "the default, unchanged";
	}
}

}  // namespace

// [SECTION] Line protocol -----------------------------------------------------------

// Each row feeds bytes to a state whose fields hold known values, and names what must
// change.
namespace {

constexpr double NAN_ = 1e99;  // expected progress: a NaN

struct Row {
	const char *name;
	std::string in;
	int step, steps;
	std::string label;
	double progress;
	std::string last;
	int state;
	std::string msg;
};

// The fields before each row.
void
before()
{
	reset_state();
	S.state = WORKING;
	S.step = 9;
	S.steps = 9;
	snprintf(S.step_label, sizeof S.step_label, "%s", "old label");
	S.progress = 0.25;
	snprintf(S.last_line, sizeof S.last_line, "%s", "old line");
	snprintf(S.msg, sizeof S.msg, "%s", "old msg");
}

Row
row(const char *name, std::string in)
{
	return {name, std::move(in), 9, 9, "old label", 0.25, "old line", WORKING, "old msg"};
}

Row
step(Row r, int a, int b, std::string label)
{
	r.step = a;
	r.steps = b;
	r.label = std::move(label);
	r.progress = -1.0;
	return r;
}

Row
prog(Row r, double p)
{
	r.progress = p;
	return r;
}

Row
last(Row r, std::string l)
{
	r.last = std::move(l);
	return r;
}

Row
error(Row r, std::string m)
{
	r.state = FAILED;
	r.msg = std::move(m);
	return r;
}

std::vector<Row>
rows()
{
	std::string big(700, 'L');
	std::string line10k = std::string("@error ") + std::string(8191 - 7, 'a') + "X" + "tail" +
		std::string(1808 - 4, 'b') + "\n";
	return {
		step(row("step with label", "@step 2 7 Compiling the game\n"), 2, 7, "Compiling the game"),
		step(row("step without label", "@step 2 7\n"), 2, 7, ""),
		step(row("step, blanks before the label", "@step 3 7 \t  label\n"), 3, 7, "label"),
		step(row("step, label with conversions", "@step 1 2 %s%n%x\n"), 1, 2, "%s%n%x"),
		step(row("step, negative numbers", "@step -1 -2 odd\n"), -1, -2, "odd"),
		step(row("step, a number past int", "@step 1 99999999999 big\n"), 1, 2147483647, "big"),
		step(row("step, long label cut at 159", "@step 1 2 " + big + "\n"), 1, 2,
			std::string(159, 'L')),
		row("step without numbers", "@step \n"),
		row("step with one number", "@step 4\n"),
		row("step with words", "@step x y label\n"),
		last(row("step without its space", "@step\n"), "@step"),
		last(row("step word run on", "@step2 7 x\n"), "@step2 7 x"),
		prog(row("progress", "@progress 0.5\n"), 0.5),
		prog(row("progress above 1", "@progress 1.5\n"), 1.0),
		prog(row("progress below 0", "@progress -0.5\n"), -1.0),
		prog(row("progress -0", "@progress -0\n"), 0.0),
		prog(row("progress nan", "@progress nan\n"), NAN_),
		prog(row("progress inf", "@progress inf\n"), 1.0),
		prog(row("progress -inf", "@progress -inf\n"), -1.0),
		prog(row("progress 1e308", "@progress 1e308\n"), 1.0),
		prog(row("progress 1e999", "@progress 1e999\n"), 1.0),
		prog(row("progress no number", "@progress soon\n"), 0.0),
		prog(row("progress empty", "@progress \n"), 0.0),
		prog(row("progress, text after", "@progress 0.75 of it\n"), 0.75),
		last(row("progress without its space", "@progress\n"), "@progress"),
		error(row("error", "@error The disc image did not download.\n"),
			"The disc image did not download."),
		error(row("error, empty text", "@error \n"), ""),
		error(row("error with conversions", "@error %s%n%x%%\n"), "%s%n%x%%"),
		error(row("error cut at 511", "@error " + std::string(700, 'E') + "\n"),
			std::string(511, 'E')),
		error(row("error cut between two characters", "@error " + std::string(509, 'E') +
			"\xe2\x80\xa6 more\n"), std::string(509, 'E')),
		step(row("step label cut between two characters", "@step 1 2 " + std::string(158, 'L') +
			"\xc3\xa9 more\n"), 1, 2, std::string(158, 'L')),
		last(row("plain cut between two characters", std::string(252, 'p') +
			"\xf0\x9f\x8e\xae more\n"), std::string(252, 'p')),
		last(row("plain cut in bytes that are no UTF-8", std::string(254, 'p') +
			"\x80\x80\x80\x80\x80\n"), std::string(254, 'p') + "\x80"),
		last(row("error without its space", "@error\n"), "@error"),
		row("done", "@done\n"),
		last(row("done and a space", "@done \n"), "@done "),
		last(row("done run on", "@donex\n"), "@donex"),
		last(prog(row("counter", "[37/89] Building C object\n"), 37.0 / 89), "[37/89] Building C object"),
		last(prog(row("counter past its total", "[5/3] x\n"), 5.0 / 3), "[5/3] x"),
		last(row("counter total 0", "[1/0] x\n"), "[1/0] x"),
		last(prog(row("counter 4294967295/1", "[4294967295/1]\n"), 4294967295.0), "[4294967295/1]"),
		last(row("counter without numbers", "[x/3] y\n"), "[x/3] y"),
		last(row("counter alone", "[\n"), "["),
		last(row("plain", "hello\n"), "hello"),
		last(row("plain with conversions", "%s%n%x\n"), "%s%n%x"),
		last(row("plain cut at 255", std::string(300, 'p') + "\n"), std::string(255, 'p')),
		last(row("plain, no UTF-8", "\xff\xfe\xc3\n"), "\xff\xfe\xc3"),
		last(row("plain, a NUL inside", std::string("ab\0cd\n", 6)), "ab"),
		row("empty line", "\n"),
		row("only carriage returns", "\r\r\n"),
		step(row("CRLF", "@step 1 2 Fetch\r\n"), 1, 2, "Fetch"),
		last(row("carriage return inside", "ab\rcd\r\n"), "abcd"),
		row("no newline: not interpreted", "@error not yet"),
		last(prog(step(error(row("lines after @error still count",
			"@error boom\n@step 3 7 after\n@progress 0.5\nplain after\n"), "boom"), 3, 7, "after"),
			0.5), "plain after"),
		step(row("several lines, the last wins", "@step 1 7 a\n@step 2 7 b\n"), 2, 7, "b"),
		last(error(row("10000-byte line: 8191 bytes, one lost, the rest", line10k),
			std::string(511, 'a')), ("tail" + std::string(1808 - 4, 'b')).substr(0, 255)),
	};
}

TEST(Protocol, Rows)
{
	for (const Row &r : rows()) {
		SCOPED_TRACE(r.name);
		before();
		feed(r.in.data(), r.in.size());
		EXPECT_EQ(S.step, r.step);
		EXPECT_EQ(S.steps, r.steps);
		EXPECT_EQ(std::string(S.step_label), r.label);
		if (r.progress == NAN_)
			EXPECT_TRUE(std::isnan(S.progress)) << S.progress;
		else
			EXPECT_EQ(S.progress, r.progress);
		EXPECT_EQ(std::string(S.last_line), r.last);
		EXPECT_EQ(S.state, r.state);
		EXPECT_EQ(std::string(S.msg), r.msg);
	}
}

// The same bytes fed in every split give the same result: a line under assembly
// carries over from one read to the next.
TEST(Protocol, SplitAnywhere)
{
	std::string in = "@step 2 7 Compiling\r\n[3/4] cc a.c\n@progress 0.5\nlast one\n";
	for (size_t cut = 0; cut <= in.size(); cut++) {
		SCOPED_TRACE(cut);
		before();
		feed(in.data(), cut);
		feed(in.data() + cut, in.size() - cut);
		EXPECT_EQ(S.step, 2);
		EXPECT_STREQ(S.step_label, "Compiling");
		EXPECT_EQ(S.progress, 0.5);
		EXPECT_STREQ(S.last_line, "last one");
		EXPECT_EQ(S.line_len, 0u);
	}
}

// The lines a read holds whole are read where they lie, and only the last of them shows,
// only the last counter line that reads sets the progress: the record must come out as
// when every line is assembled and interpreted in turn, which feeding one byte at a
// time does. Streams where it matters which line counts.
TEST(Protocol, WholeReadsAsLineByLine)
{
	std::string nul("[2/4] a\0b\n", 10), lead("\0[9/9] x\n", 9);
	std::string streams[] = {
		"[1/4] a\n[2/4] b\n[3/4] c\n",
		"[1/4] a\n[5/0] b\n",                       // the last does not read: the one before
		"[1/4] a\n[x/2] b\nplain\n",
		"[1/4] a\n@step 1 2 S\n[9/0] b\n",          // the step's indeterminate bar stays
		"[1/4] a\n@progress 0.9\n[3/0] b\nc\n",
		"@step 1 2 S\n[1/2] a\n\n\n[7/0] b\n\n",    // empty lines between
		"[3/4] a\n@stepx\n[1/0] b\n",               // "@stepx" is a plain line, shown
		"[ +3/ 4] a\n[-0/5] b\n[-1/5] c\n[99999999999/3] d\n",
		nul, lead + "[1/2] y\n",
		"[1/2] a\n" + std::string(8191, 'L') + "\n[3/4] b\n",
		"[1/2] a\n" + std::string(9000, 'L') + "\n[3/0] b\n",
		"[1/2] a\n@error broke\n[5/0] b\nlast\n@done\n",
		"only a partial line",
		"[1/2] a\n[3/4] partial",
	};
	for (const std::string &in : streams) {
		SCOPED_TRACE(in.substr(0, 40));
		before();
		for (char c : in)
			feed(&c, 1);
		State one = S;
		before();
		feed(in.data(), in.size());
		EXPECT_EQ(S.step, one.step);
		EXPECT_EQ(S.steps, one.steps);
		EXPECT_STREQ(S.step_label, one.step_label);
		EXPECT_EQ(memcmp(&S.progress, &one.progress, sizeof S.progress), 0)
			<< S.progress << " where line by line gives " << one.progress;
		EXPECT_STREQ(S.last_line, one.last_line);
		EXPECT_EQ(S.state, one.state);
		EXPECT_STREQ(S.msg, one.msg);
		EXPECT_EQ(S.line_len, one.line_len);
		EXPECT_EQ(memcmp(S.line, one.line, S.line_len), 0);
	}
}

// A megabyte without a newline never grows the line past 8191 bytes; each full line
// is ended and interpreted, the byte after it lost.
TEST(Protocol, EndlessLine)
{
	before();
	std::string chunk(4096, 'z');
	for (int i = 0; i < 256; i++) {
		feed(chunk.data(), chunk.size());
		ASSERT_LE(S.line_len, LINE_MAX_LEN);
	}
	EXPECT_EQ(std::string(S.last_line), std::string(255, 'z'));
	// 1048576 bytes: 128 full lines of 8191 plus their lost bytes, then the rest.
	EXPECT_EQ(S.line_len, 1048576u - 128u * 8192u);
}

// interpret() alone, as the line reader hands it a finished line.
TEST(Protocol, InterpretDirect)
{
	before();
	interpret("@step 5 6 Linking");
	EXPECT_EQ(S.step, 5);
	EXPECT_STREQ(S.step_label, "Linking");
	interpret("");
	EXPECT_STREQ(S.last_line, "old line");
	interpret("[1/2] ld");
	EXPECT_EQ(S.progress, 0.5);
	EXPECT_STREQ(S.last_line, "[1/2] ld");
}

}  // namespace
