// fakes.h: helpers for the tests that run real child programs: a private temp directory
// per test at a fixed path under /tmp, fake installers and games written as a few lines of sh or Python, file
// reading, the drain of a build run with a watchdog, so that a fault fails a test
// instead of hanging it, and FakeInstaller, the fixture of the tests that run one.
#pragma once

#include "launcher.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// How long a build run in a test may take before the watchdog ends it as a failure.
constexpr Uint32 WATCHDOG_MS = 30000;

static inline Uint32
test_ms()
{
	struct timespec ts;
	(void)clock_gettime(CLOCK_MONOTONIC, &ts);
	return (Uint32)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

static inline void
test_nap(long ms)
{
	struct timespec ts = {0, ms * 1000000};
	(void)nanosleep(&ts, nullptr);
}

// The folder the fake programs and their files live in. A fixed path, outside the
// checkout: the fakes' sh and Python texts name their files as they are, which holds
// only for a path free of spaces and quotes, and messages that quote a path keep the
// same length wherever the checkout lies and whoever may read it.
constexpr char FAKES_TMP[] = "/tmp";

// A fresh directory of its own, /tmp/bkf-<name>.XXXXXX, unique across parallel runs.
static inline std::string
temp_dir(const char *name)
{
	std::string t = std::string(FAKES_TMP) + "/bkf-" + name + ".XXXXXX";
	char buf[1024];
	snprintf(buf, sizeof buf, "%s", t.c_str());
	if (!mkdtemp(buf))
		ADD_FAILURE() << "mkdtemp " << buf << ": " << strerror(errno);
	return buf;
}

static inline int
remove_one(const char *path, const struct stat *, int, struct FTW *)
{
	(void)chmod(path, 0755);  // a read-only directory a test made must go too
	(void)remove(path);
	return 0;
}

static inline void
remove_tree(const std::string &dir)
{
	if (!dir.empty())
		(void)nftw(dir.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

static inline void
make_dirs(const std::string &path)
{
	for (size_t i = 1; i <= path.size(); i++)
		if (i == path.size() || path[i] == '/')
			(void)mkdir(path.substr(0, i).c_str(), 0755);
}

static inline void
write_file(const std::string &path, const std::string &bytes, mode_t mode = 0644)
{
	size_t slash = path.rfind('/');
	if (slash != std::string::npos && slash > 0)
		make_dirs(path.substr(0, slash));
	FILE *f = fopen(path.c_str(), "wb");
	ASSERT_NE(f, nullptr) << path << ": " << strerror(errno);
	ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
	ASSERT_EQ(fclose(f), 0);
	ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// A fake program: an sh script with the given body, executable.
static inline void
write_sh(const std::string &path, const std::string &body)
{
	write_file(path, "#!/bin/sh\n" + body, 0755);
}

static inline bool
exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// Everything f has left to read, NUL bytes included.
static inline std::string
read_all(FILE *f)
{
	std::string s;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		s.append(buf, n);
	return s;
}

// The whole file; "<missing>" when it cannot be opened.
static inline std::string
read_file(const std::string &path)
{
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		return "<missing>";
	std::string s = read_all(f);
	(void)fclose(f);
	return s;
}

// Sets the launcher's directory strings as its start-up would from these values.
static inline void
set_dirs(const std::string &python, const std::string &share, const std::string &home)
{
	snprintf(g_python, sizeof g_python, "%s", python.c_str());
	snprintf(g_share, sizeof g_share, "%s", share.c_str());
	snprintf(g_home, sizeof g_home, "%s", home.c_str());
	snprintf(g_logs, sizeof g_logs, "%s/logs", g_home);
}

// Polls pred every few ms for at most ms; returns its last value.
template <class Pred>
static bool
wait_for(Pred pred, Uint32 ms = WATCHDOG_MS)
{
	Uint32 t0 = test_ms();
	while (!pred()) {
		if (test_ms() - t0 >= ms)
			return pred();
		test_nap(5);
	}
	return true;
}

// One wait of the main loop: for the pipe when it is open, else a few ms.
static inline void
turn_wait(int fd)
{
	if (fd >= 0) {
		struct pollfd p = {fd, POLLIN, 0};
		(void)poll(&p, 1, 20);
	} else {
		test_nap(5);
	}
}

// Ends a child that a test gave up on: its group and itself killed, the run ended as
// at a quit, without a grace.
static inline void
kill_build()
{
	if (S.pid > 0) {
		(void)kill(-S.pid, SIGKILL);
		(void)kill(S.pid, SIGKILL);
	}
	if (S.check_pid > 0) {
		(void)kill(-S.check_pid, SIGKILL);
		(void)kill(S.check_pid, SIGKILL);
	}
	Uint32 limit = SHUTDOWN_LIMIT_MS, grace = CHECK_GRACE_MS;
	SHUTDOWN_LIMIT_MS = CHECK_GRACE_MS = 1;
	end_build();
	SHUTDOWN_LIMIT_MS = limit;
	CHECK_GRACE_MS = grace;
}

// Runs the main loop's turns (a wait on fd, then pump) until the child recorded in pid
// has ended. Gives up after the watchdog: the child is then killed with its group and
// reaped, and false returned.
template <class Pump>
static bool
turns_until_ended(const pid_t &pid, const int &fd, Pump pump, Uint32 ms)
{
	Uint32 t0 = test_ms();
	while (pid > 0) {
		if (test_ms() - t0 >= ms) {
			kill_build();
			return false;
		}
		turn_wait(fd);
		(void)pump();
	}
	return true;
}

// Drains the running build as the main loop would, until it has ended: its output
// over and the installer reaped.
static inline bool
drain_build(Uint32 ms = WATCHDOG_MS)
{
	return turns_until_ended(S.pid, S.fd, pump_build, ms);
}

// The status query as the main loop runs it, to its end; false after the watchdog.
static inline bool
run_status(Uint32 ms = WATCHDOG_MS)
{
	start_status();
	return turns_until_ended(S.check_pid, S.check_fd, pump_status, ms);
}

// Drains until pred holds or the run ends; returns pred's value.
template <class Pred>
static bool
pump_until(Pred pred, Uint32 ms = WATCHDOG_MS)
{
	Uint32 t0 = test_ms();
	while (!pred() && S.pid > 0 && test_ms() - t0 < ms) {
		turn_wait(S.fd);
		(void)pump_build();
	}
	return pred();
}

// Runs body(fd) in a forked copy of the test, which then exits 0 unless body exits
// itself; returns what body wrote to fd, with the copy's wait status in *st.
template <class Body>
static std::string
in_fork(Body body, int *st)
{
	*st = -1;
	int p[2];
	if (pipe(p) != 0)
		return "<no pipe>";
	pid_t pid = fork();
	if (pid == 0) {
		(void)close(p[0]);
		body(p[1]);
		_exit(0);
	}
	(void)close(p[1]);
	std::string got;
	char buf[512];
	for (ssize_t k; (k = read(p[0], buf, sizeof buf)) > 0;)
		got.append(buf, (size_t)k);
	(void)close(p[0]);
	if (pid > 0)
		(void)waitpid(pid, st, 0);
	return got;
}

// True once the process is gone or only a zombie is left of it (an orphan waiting for
// whoever adopts it).
static inline bool
dead(pid_t pid)
{
	char path[64];
	snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
	std::string st = read_file(path);
	if (st == "<missing>")
		return true;
	size_t paren = st.rfind(')');
	return paren != std::string::npos && paren + 2 < st.size() && st[paren + 2] == 'Z';
}

// True when pid was a child of this process and has been reaped already.
static inline bool
reaped(pid_t pid)
{
	int st;
	errno = 0;
	return waitpid(pid, &st, WNOHANG) < 0 && errno == ECHILD;
}

static inline pid_t
read_pid(const std::string &path)
{
	return (pid_t)atoi(read_file(path).c_str());
}

// The launcher's own state between tests: the start values, the default limits, its
// directory strings cleared, and SIGPIPE ignored as main() does.
static inline void
launcher_reset()
{
	if (S.pid > 0 || S.fd >= 0 || S.check_pid > 0)
		kill_build();
	if (S.log >= 0)
		(void)close(S.log);
	reset_state();
	reset_limits();
	g_python[0] = g_share[0] = g_home[0] = g_logs[0] = '\0';
	(void)signal(SIGPIPE, SIG_IGN);
}

// The fixture of the tests that run a fake installer: the launcher reset, a private
// directory with the interpreter, the share folder and the data folder in it.
class FakeInstaller : public ::testing::Test {
protected:
	std::string dir, python, share, home;

	void SetUp() override
	{
		launcher_reset();
		(void)unsetenv("BKF_PGROUP");
		(void)unsetenv("PYTHONUNBUFFERED");
		dir = temp_dir("installer");
		python = dir + "/bin/python3";
		share = dir + "/share";
		home = dir + "/home";
		set_dirs(python, share, home);
	}

	void TearDown() override
	{
		launcher_reset();
		remove_tree(dir);
	}

	// The fake interpreter: the installer's whole behaviour as an sh body.
	// A body that starts with "#!" names its own interpreter.
	void fake(const std::string &body)
	{
		if (body.rfind("#!", 0) == 0)
			write_file(python, body, 0755);
		else
			write_sh(python, body);
	}

	// A real interpreter with a fake installer script where the command line points.
	void fake_py(const std::string &body)
	{
		set_dirs("/usr/bin/python3", share, home);
		write_file(share + "/src/bkf/tools/install/install.py", body);
	}

	// The start of a table's row: the launcher as it starts, with this fake installer.
	void fresh(const std::string &body)
	{
		launcher_reset();
		set_dirs(python, share, home);
		fake(body);
	}

	std::string log() { return read_file(home + "/logs/install.log"); }
};

// Runs argv[0] with argv, found on PATH, its arguments passed as they are (a path with
// spaces or quotes stays one argument); its standard output and error go to the file
// output when one is named. Returns its wait status, or -1 when it could not be started.
inline int
run_program(const std::vector<std::string> &argv, const std::string &output = "")
{
	std::vector<char *> args;
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		if (!output.empty()) {
			int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
				_exit(126);
		}
		(void)execvp(args[0], args.data());
		_exit(127);
	}
	int st;
	return pid > 0 && waitpid(pid, &st, 0) == pid ? st : -1;
}
