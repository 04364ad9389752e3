// test_children.cpp: the launcher's children, started and ended: a child's descriptors,
// its group and its line when it cannot run (spawn), finish_child's bounded wait, the
// guard of a launcher killed outright, and, through fake installers, a cancel reaching
// the installer's group, ends that take their time, a wait that fails, and the bounded
// wait at shutdown.

#include "fakes.h"

namespace {

class Children : public FakeInstaller {};

// An installer deaf to SIGTERM that leaves a helper in its group, its pid in helper.
std::string
deaf_with_helper(const std::string &helper)
{
	return "trap '' TERM\nsleep 60 &\necho $! > " + helper + "\nwhile :; do sleep 0.05; done\n";
}

// [SECTION] Starting and ending a child ----------------------------------------------

// spawn() gives the child the descriptors asked for and none of the launcher's own,
// makes it a group's leader when asked, and a program that cannot run ends with 127,
// writing its line and the system's reason when there is one.
TEST_F(Children, SpawnGivesWhatIsAsked)
{
	std::string prog = dir + "/prog", out = dir + "/out";
	write_sh(prog, "echo \"$(cut -d' ' -f5 /proc/$$/stat)\"\nls /proc/$$/fd\n");
	std::string missing = dir + "/missing";
	struct {
		const char *name;
		std::string program;
		const char *fail;
		int group, status;
		std::string err;  // what a program that cannot run writes
	} rows[] = {
		{"a group of its own", prog, nullptr, 1, 0, ""},
		{"the launcher's group", prog, nullptr, 0, 0, ""},
		{"cannot run, says why", missing, "cannot run it: ", 1, 127,
			"cannot run it: No such file or directory\n"},
		{"cannot run, silent", missing, nullptr, 0, 127, ""},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(dup2(fd, 57), 57);  // a descriptor of the launcher's, not close-on-exec
		const char *argv[] = {r.program.c_str(), nullptr};
		Spawn sp = {argv, environ, r.fail, -1, fd, fd, r.group, 0};
		pid_t pid = spawn(&sp);
		(void)close(fd);
		(void)close(57);
		ASSERT_GT(pid, 0);
		int st;
		ASSERT_EQ(reap(pid, &st), 1);
		ASSERT_TRUE(WIFEXITED(st));
		EXPECT_EQ(WEXITSTATUS(st), r.status);
		std::string got = read_file(out);
		if (r.status) {
			EXPECT_EQ(got, r.err);
			continue;
		}
		pid_t want = r.group ? pid : getpgrp();
		EXPECT_EQ(got.substr(0, got.find('\n')), std::to_string(want)) << "its group";
		EXPECT_EQ(got.find("\n57\n"), std::string::npos) << "the launcher's descriptor";
		EXPECT_NE(got.find("\n1\n"), std::string::npos) << got;
		EXPECT_NE(got.find("\n2\n"), std::string::npos) << got;
	}
}

// With the error pipe, spawn() tells a program that cannot run (the reason, the child
// ended with 127 and still to be reaped) from one that runs, even one that ends with 127
// of its own; the pipe reaches neither the program (it sees only 0, 1 and 2, as without
// it, with a descriptor 3 of the launcher's in the way) nor stays open in the launcher.
TEST_F(Children, ErrorPipeTellsAProgramThatCannotRun)
{
	std::string runs = dir + "/runs", own127 = dir + "/own127", out = dir + "/out";
	write_sh(runs, "ls /proc/$$/fd\n");
	write_sh(own127, "exit 127\n");
	write_file(dir + "/noexec", "#!/bin/sh\n", 0644);
	struct {
		const char *name;
		std::string program;
		int ran, status;
	} rows[] = {
		{"runs", runs, 0, 0},
		{"ends with its own 127", own127, 0, 127},
		{"missing", dir + "/missing", ENOENT, 127},
		{"not executable", dir + "/noexec", EACCES, 127},
		{"a directory", dir, EACCES, 127},
	};
	int before = 0;
	for (int fd = 0; fd < 1024; fd++)
		before += fcntl(fd, F_GETFD) >= 0;
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		ASSERT_GE(fd, 0);
		int three = fcntl(fd, F_DUPFD, 3);  // whatever holds 3 is the launcher's
		const char *argv[] = {r.program.c_str(), nullptr};
		Spawn sp = {argv, environ, nullptr, -1, fd, fd, 1, 0};
		int ran = -1;
		pid_t pid = spawn(&sp, &ran);
		(void)close(fd);
		(void)close(three);
		ASSERT_GT(pid, 0);
		EXPECT_EQ(ran, r.ran);
		int st;
		ASSERT_EQ(reap(pid, &st), 1);
		ASSERT_TRUE(WIFEXITED(st));
		EXPECT_EQ(WEXITSTATUS(st), r.status);
		if (r.status == 0) {
			std::string got = read_file(out);
			EXPECT_NE(got.find("\n2\n"), std::string::npos) << got;
			EXPECT_EQ(got.find("\n3\n"), std::string::npos) << "the error pipe reached it";
		}
	}
	int after = 0;
	for (int fd = 0; fd < 1024; fd++)
		after += fcntl(fd, F_GETFD) >= 0;
	EXPECT_EQ(after, before) << "a pipe end left open";
}

// finish_child() returns with the child's status once it has ended, and waits no longer
// than its limit: then the child, deaf to SIGTERM, and the helper it left in its group
// are killed, and the child is reaped.
TEST_F(Children, FinishChildIsBounded)
{
	std::string prog = dir + "/prog", helper = dir + "/helper";
	struct {
		const char *name;
		std::string body;
		Uint32 limit;
		int killed, status;
	} rows[] = {
		{"ends in time", "exit 3\n", 20000, 0, 3},
		{"deaf to SIGTERM, a helper in its group", deaf_with_helper(helper), 300, 1, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		(void)remove(helper.c_str());
		write_sh(prog, r.body);
		const char *argv[] = {prog.c_str(), nullptr};
		Spawn sp = {argv, environ, nullptr, -1, -1, -1, 1, 0};
		pid_t pid = spawn(&sp);
		ASSERT_GT(pid, 0);
		if (r.killed) {
			ASSERT_TRUE(wait_for([&] { return read_pid(helper) > 0; }));
			terminate(pid);
		}
		int st;
		ASSERT_EQ(finish_child(pid, now_ms(), r.limit, &st), 1);
		EXPECT_TRUE(reaped(pid));
		if (r.killed) {
			EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
			EXPECT_TRUE(wait_for([&] { return dead(read_pid(helper)); }, 5000));
		} else {
			EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == r.status) << st;
		}
	}
}

// A launcher killed outright leaves its build to the guard, which ends the installer's
// group, one deaf to SIGTERM included, once its grace has passed. The "launcher" here
// is a forked copy of the test that starts a build's group and its guard, then dies.
TEST_F(Children, GuardEndsTheBuildOfALauncherKilledOutright)
{
	std::string prog = dir + "/prog", helper = dir + "/helper";
	write_sh(prog, deaf_with_helper(helper));
	int st;
	std::string got = in_fork([&](int fd) {
		SHUTDOWN_LIMIT_MS = 300;
		const char *argv[] = {prog.c_str(), nullptr};
		Spawn sp = {argv, environ, nullptr, -1, -1, -1, 1, 0};
		pid_t pid = spawn(&sp);
		if (pid <= 0 || !guard_build(pid))
			_exit(1);
		// Dies only once the installer is deaf to SIGTERM and has started its helper.
		if (!wait_for([&] { return read_pid(helper) > 0; }))
			_exit(1);
		(void)!write(fd, &pid, sizeof pid);
		_exit(0);  // as SIGKILL ends it: nothing of the launcher's own ends the build
	}, &st);
	ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	pid_t installer = 0;
	ASSERT_EQ(got.size(), sizeof installer);
	memcpy(&installer, got.data(), sizeof installer);
	EXPECT_TRUE(wait_for([&] { return dead(installer); })) << "the installer lives on";
	EXPECT_TRUE(wait_for([&] { return dead(read_pid(helper)); })) << "its group lives on";
}

// [SECTION] Cancel ------------------------------------------------------------------

// stat(5) of a process: its process group.
pid_t
pgid_of(pid_t pid)
{
	std::string st = read_file("/proc/" + std::to_string(pid) + "/stat");
	size_t paren = st.rfind(')');
	if (paren == std::string::npos)
		return -1;
	char state;
	int ppid, pgrp;
	if (sscanf(st.c_str() + paren + 1, " %c %d %d", &state, &ppid, &pgrp) != 3)
		return -1;
	return pgrp;
}

// The installer makes its group when BKF_PGROUP is "1" and starts a sleeping
// grandchild in it; SIGTERM to the group ends both.
TEST_F(Children, CancelReachesTheGroup)
{
	std::string pids = dir + "/pids";
	fake_py("import os, subprocess, sys, time\n"
		"if os.environ.get('BKF_PGROUP') == '1':\n"
		"    os.setpgid(0, 0)\n"
		"g = subprocess.Popen(['sleep', '60'])\n"
		"open('" + pids + ".tmp', 'w').write('%d %d\\n' % (os.getpid(), g.pid))\n"
		"os.rename('" + pids + ".tmp', '" + pids + "')\n"
		"print('up', flush=True)\n"
		"time.sleep(60)\n");
	S.state = UPDATE;
	start_build();
	ASSERT_TRUE(pump_until([] { return !strcmp(S.last_line, "up"); }));
	int installer = 0, grandchild = 0;
	ASSERT_EQ(sscanf(read_file(pids).c_str(), "%d %d", &installer, &grandchild), 2);
	EXPECT_EQ(installer, S.pid);
	EXPECT_EQ(pgid_of(installer), installer);
	EXPECT_EQ(pgid_of(grandchild), installer);
	cancel_build();
	ASSERT_TRUE(drain_build()) << "the grandchild kept the pipe open: SIGTERM missed it";
	EXPECT_EQ(S.state, UPDATE);
	EXPECT_TRUE(reaped(installer));
	EXPECT_TRUE(wait_for([&] { return dead(grandchild); }, 5000));
}

// The installer leads a group of its own from the first moment, whatever it does with
// BKF_PGROUP: a cancel reaches what it started even when it never made a group, and a
// cancel right after the start, before it could make one, reaches it too.
TEST_F(Children, CancelReachesAnInstallerThatMakesNoGroup)
{
	std::string pids = dir + "/pids";
	struct {
		const char *name;
		int wait_up;  // cancel only once the installer said "up"
	} cases[] = {
		{"installer that never makes a group", 1},
		{"cancel right after the start", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		launcher_reset();
		set_dirs(python, share, home);
		(void)remove(pids.c_str());
		fake("sleep 60 &\necho $$ $! > " + pids + "\necho up\nwait\n");
		S.state = SETUP;
		S.needs_disc = 1;
		start_build();
		pid_t pid = S.pid;
		EXPECT_EQ(pgid_of(pid), pid);
		if (c.wait_up) {
			ASSERT_TRUE(pump_until([] { return !strcmp(S.last_line, "up"); }));
			int installer = 0, grandchild = 0;
			ASSERT_EQ(sscanf(read_file(pids).c_str(), "%d %d", &installer, &grandchild), 2);
			EXPECT_EQ(pgid_of(grandchild), pid);
		}
		cancel_build();
		ASSERT_TRUE(drain_build(10000)) << "SIGTERM did not reach the installer";
		EXPECT_EQ(S.state, SETUP);
		EXPECT_TRUE(reaped(pid));
	}
}

// With the media library up, SIGTERM has the launcher's quit handler, which the child
// has too until execv: a cancel in that moment must still end the installer.
TEST_F(Children, CancelBeforeExecWithQuitHandler)
{
	ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
	fake("exec sleep 30\n");
	for (int i = 0; i < 20; i++) {
		SCOPED_TRACE(i);
		S.state = UPDATE;
		start_build();
		cancel_build();
		ASSERT_TRUE(drain_build(5000)) << "the cancel was swallowed before execv";
		EXPECT_EQ(S.state, UPDATE);
	}
	SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
	SDL_Quit();
}

// With no child recorded, cancelling sends nothing (a kill of group 0 would end the
// launcher itself) and leaves the flag as it is.
TEST_F(Children, CancelWithoutChild)
{
	for (int flag = 0; flag <= 1; flag++) {
		SCOPED_TRACE(flag);
		reset_state();
		S.state = UPDATE;
		S.cancelled = flag;
		cancel_build();
		EXPECT_EQ(act(ACT_CANCEL, 0, nullptr), 0);
		EXPECT_EQ(S.cancelled, flag);
		EXPECT_EQ(S.state, UPDATE);
	}
}

// [SECTION] Ends that take their time ------------------------------------------------

// Installers whose end is not the end of their output. The build goes on while any
// process holds the pipe and until the installer has exited; a cancel always ends it:
// SIGCONT wakes a stopped installer, SIGKILL ends its group after the grace, and a
// pipe still held after that (by a process that left the group) is let go. The bounds
// only say "it did not hang": the (lowered) limits and a second or more.
TEST_F(Children, EndsThatTakeTheirTime)
{
	std::string holder = dir + "/holder";
	struct {
		const char *name;
		std::string body;   // sh body; says "up" when it is time to look and to cancel
		int cancel;
		Uint32 grace;       // SHUTDOWN_LIMIT_MS
		int state;
		int holder_lives;   // the process in $holder is still alive at the end
	} cases[] = {
		{"closes its output, runs on, exits 0",
			"echo up\nexec >/dev/null 2>&1\nsleep 0.5\nexit 0\n", 0, 5000, READY, 0},
		{"closes its output, runs on, exits 4",
			"echo up\nexec >/dev/null 2>&1\nsleep 0.3\nexit 4\n", 0, 5000, FAILED, 0},
		{"closes its output, runs on, cancelled",
			"echo up\nexec >/dev/null 2>&1\nexec sleep 60\n", 1, 20000, UPDATE, 0},
		{"stopped, cancelled", "echo up\nkill -STOP $$\nexec sleep 60\n", 1, 20000, UPDATE, 0},
		{"deaf to SIGTERM, cancelled",
			"trap '' TERM\necho up\nwhile :; do sleep 0.05; done\n", 1, 300, UPDATE, 0},
		{"exits, a holder in its group deaf to SIGTERM",
			"sh -c \"trap '' TERM; exec sleep 60\" &\necho $! > " + holder + "\necho up\nexit 0\n",
			1, 300, UPDATE, 0},
		{"exits, a holder in its group, not cancelled, ends",
			"sh -c 'sleep 0.5; echo late' &\necho $! > " + holder + "\necho up\nexit 0\n", 0,
			5000, READY, 0},
		{"exits, a holder that left its group",
			"setsid sleep 60 &\necho $! > " + holder + "\necho up\nexit 0\n", 1, 300, UPDATE, 1},
		// Signals to its old group never reach it: it gets them itself.
		{"moves itself to another group, deaf to SIGTERM, leaves one deaf behind",
			"trap '' TERM\nsh -c \"trap '' TERM; exec sleep 60\" &\necho $! > " + holder +
			"\nexec python3 -c \"import os, sys, time\n"
			"os.setpgid(0, os.getpgid(os.getppid()))\nprint('up', flush=True)\n"
			"time.sleep(60)\"\n", 1, 300, UPDATE, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		launcher_reset();
		set_dirs(python, share, home);
		(void)remove(holder.c_str());
		fake(c.body);
		S.state = UPDATE;
		start_build();
		pid_t pid = S.pid;
		ASSERT_TRUE(pump_until([] { return !strcmp(S.last_line, "up"); }));
		// Whatever happens to the output, the installer is recorded until it has ended.
		Uint32 t0 = test_ms();
		while (test_ms() - t0 < 100) {
			turn_wait(S.fd);
			(void)pump_build();
			ASSERT_TRUE(S.pid > 0 || c.state == S.state) << "ended before its time";
		}
		if (S.pid > 0) {
			EXPECT_EQ(S.state, WORKING);
		}
		SHUTDOWN_LIMIT_MS = c.grace;
		KILL_WAIT_MS = 200;
		if (c.cancel)
			cancel_build();
		ASSERT_TRUE(drain_build(c.cancel ? c.grace + KILL_WAIT_MS + 3000 : WATCHDOG_MS));
		EXPECT_EQ(S.state, c.state);
		EXPECT_TRUE(reaped(pid));
		if (exists(holder)) {
			pid_t h = read_pid(holder);
			if (c.holder_lives)
				EXPECT_FALSE(dead(h));
			else
				EXPECT_TRUE(wait_for([&] { return dead(h); }, 5000));
			(void)kill(h, SIGKILL);
		}
	}
}

// The installer's wait must not be taken for its status when it fails: with SIGCHLD
// ignored the kernel reaps every child at once, and a failed build is no success.
TEST_F(Children, FailedWaitIsNoSuccess)
{
	struct sigaction ign = {}, old;
	ign.sa_handler = SIG_IGN;
	ASSERT_EQ(sigaction(SIGCHLD, &ign, &old), 0);
	fake("echo broken\nexit 1\n");
	S.state = UPDATE;
	start_build();
	bool ended = drain_build();
	(void)sigaction(SIGCHLD, &old, nullptr);
	ASSERT_TRUE(ended);
	EXPECT_EQ(S.state, FAILED);
	EXPECT_STREQ(S.msg,
		"The build ended, but its result could not be read. Its log has the details.");

	ASSERT_EQ(sigaction(SIGCHLD, &ign, &old), 0);
	fake("printf '{\"ready\": true}'\n");
	ended = run_status();
	(void)sigaction(SIGCHLD, &old, nullptr);
	ASSERT_TRUE(ended);
	EXPECT_EQ(S.state, FAILED) << "an answer whose exit status is unknown counts";
}

// [SECTION] Shutdown ----------------------------------------------------------------

// A child still recorded at the end is waited for without draining its pipe, and one
// that outlives SHUTDOWN_LIMIT_MS (here lowered) is killed with its group and reaped.
TEST_F(Children, ShutdownIsBounded)
{
	std::string pidfile = dir + "/pid", gpid = dir + "/gpid";
	struct {
		const char *name;
		std::string body;  // sh body, or a Python script when it starts with "import"
		Uint32 limit;
	} cases[] = {
		{"ignores SIGTERM and keeps writing",
			"trap '' TERM\necho $$ > " + pidfile + "\necho up\nwhile :; do echo spam; done\n", 300},
		{"blocked on a full pipe",
			"echo $$ > " + pidfile + "\necho up\nhead -c 1000000 /dev/zero\nexec sleep 60\n", 300},
		{"after an @error line, still running",
			"echo $$ > " + pidfile + "\necho '@error broken'\necho up\nexec sleep 60\n", 300},
		{"ends once its pipe is closed",
			"echo $$ > " + pidfile + "\necho up\nwhile echo more; do :; done\nexit 0\n", 5000},
		{"a grandchild in its group",
			"import os, signal, subprocess, time\n"
			"signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
			"os.setpgid(0, 0)\n"
			"g = subprocess.Popen(['sleep', '60'], stdout=subprocess.DEVNULL)\n"
			"open('" + gpid + "', 'w').write(str(g.pid))\n"
			"open('" + pidfile + "', 'w').write(str(os.getpid()))\n"
			"print('up', flush=True)\n"
			"time.sleep(60)\n", 300},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		launcher_reset();
		set_dirs(python, share, home);
		(void)remove(gpid.c_str());
		(void)remove(pidfile.c_str());
		if (c.body.rfind("import", 0) == 0)
			fake_py(c.body);
		else
			fake(c.body);
		S.state = UPDATE;
		start_build();
		ASSERT_TRUE(wait_for([&] { return read_pid(pidfile) > 0; }));
		(void)pump_build();
		pid_t pid = read_pid(pidfile);
		ASSERT_EQ(pid, S.pid);
		SHUTDOWN_LIMIT_MS = c.limit;
		end_build();
		EXPECT_EQ(S.pid, 0);
		EXPECT_EQ(S.fd, -1);
		EXPECT_EQ(S.log, -1);
		EXPECT_TRUE(reaped(pid));
		if (exists(gpid)) {
			pid_t g = read_pid(gpid);
			EXPECT_TRUE(wait_for([&] { return dead(g); }, 5000)) << "grandchild survived";
		}
	}
}

}  // namespace
