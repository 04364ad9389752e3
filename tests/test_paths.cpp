// test_paths.cpp: where the launcher keeps and finds things: the directory strings
// from the environment (Dirs), opening a file that must be a regular one, and the claim
// on the data folder (Claim): every spelling of one folder names one lock, a held claim
// and its Try Again.

#include "fakes.h"

#include <climits>
#include <pwd.h>
#include <sys/file.h>
#include <vector>

namespace {

// [SECTION] Directories -------------------------------------------------------------

class Dirs : public ::testing::Test {
protected:
	void SetUp() override
	{
		for (const char *v : VARS)
			saved.push_back(getenv(v) ? std::string("=") + getenv(v) : std::string());
	}
	void TearDown() override
	{
		for (size_t i = 0; i < std::size(VARS); i++)
			set(VARS[i], saved[i].empty() ? nullptr : saved[i].c_str() + 1);
	}
	static void set(const char *name, const char *v)
	{
		if (v)
			setenv(name, v, 1);
		else
			unsetenv(name);
	}
	static constexpr const char *VARS[] = {"BKF_HOME", "XDG_DATA_HOME", "HOME", "BKF_SHARE",
		"BKF_PYTHON"};
	std::vector<std::string> saved;
};

// Each variable set, empty or unset (null); an empty value counts as unset.
TEST_F(Dirs, HomeFromBkfHomeThenXdgThenHome)
{
	const char *U = nullptr;
	struct Row {
		const char *bkf_home, *xdg, *home, *want;
	} rows[] = {
		{"/b", "/x", "/h", "/b"},
		{"/b", U, U, "/b"},
		{"", "/x", "/h", "/x/brackenfold"},
		{U, "/x", "/h", "/x/brackenfold"},
		{U, "", "/h", "/h/.local/share/brackenfold"},
		{"", "", "/h", "/h/.local/share/brackenfold"},
		{U, U, "/h", "/h/.local/share/brackenfold"},
		// Without HOME, the user's home from the system's user database: never "./".
		{U, U, "", "~/.local/share/brackenfold"},
		{U, U, U, "~/.local/share/brackenfold"},
		{"", "", "", "~/.local/share/brackenfold"},
		// What the player sets is used as given, relative or not.
		{"rel/dir", U, U, "rel/dir"},
		{U, "rel", U, "rel/brackenfold"},
		{U, U, "rel", "rel/.local/share/brackenfold"},
		{"/b%s%n", U, U, "/b%s%n"},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(::testing::Message() << "BKF_HOME " << (r.bkf_home ? r.bkf_home : "unset")
			<< ", XDG_DATA_HOME " << (r.xdg ? r.xdg : "unset") << ", HOME "
			<< (r.home ? r.home : "unset"));
		set("BKF_HOME", r.bkf_home);
		set("XDG_DATA_HOME", r.xdg);
		set("HOME", r.home);
		std::string want = r.want;
		if (want[0] == '~')
			want = getpwuid(getuid())->pw_dir + want.substr(1);
		EXPECT_EQ(resolve_dirs(), 1);
		EXPECT_EQ(std::string(g_home), want);
		EXPECT_EQ(std::string(g_logs), want + "/logs");
	}
}

// No HOME and no home in the user database (a user id without an entry): the failure
// screen says so, and no directory string is left to make anything from.
TEST_F(Dirs, NoHomeAnywhere)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "only root can become a user without an entry in the user database";
	set("BKF_HOME", nullptr);
	set("XDG_DATA_HOME", nullptr);
	set("HOME", nullptr);
	int st;
	std::string got = in_fork([](int fd) {
		uid_t nobody = 54321;  // no entry in the user database
		if (getpwuid(nobody) || setuid(nobody) != 0)
			_exit(2);
		reset_state();
		int ok = resolve_dirs();
		char out[700];
		int n = snprintf(out, sizeof out, "%d %d %d %d|%s|%s", ok, S.state, S.start_failed,
			(int)strlen(g_home), g_logs, S.msg);
		(void)!write(fd, out, (size_t)n);
	}, &st);
	ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the child could not become user 54321";
	EXPECT_EQ(got, std::to_string(0) + " " + std::to_string(FAILED) + " 1 0||" +
		"No home folder was found: HOME is not set, and the system has none for this user. "
		"Set HOME or BKF_HOME.");
}

TEST_F(Dirs, ShareAndPythonFallBackWhenUnsetOrEmpty)
{
	struct Row {
		const char *value, *share, *python;
	} rows[] = {
		{nullptr, "/app/share/brackenfold", "/app/venv/bin/python3"},
		{"", "/app/share/brackenfold", "/app/venv/bin/python3"},
		{"/opt/x", "/opt/x", "/opt/x"},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.value ? r.value : "unset");
		set("BKF_SHARE", r.value);
		set("BKF_PYTHON", r.value);
		resolve_dirs();
		EXPECT_STREQ(g_share, r.share);
		EXPECT_STREQ(g_python, r.python);
	}
	set("BKF_SHARE", "");
	const char *fallback = "fallback";
	EXPECT_EQ(env_or("BKF_SHARE", fallback), fallback);
	set("BKF_SHARE", nullptr);
	EXPECT_EQ(env_or("BKF_SHARE", fallback), fallback);
	EXPECT_EQ(env_or("BKF_SHARE", nullptr), nullptr);
}

// A value longer than its buffer is refused, never cut: the failure screen names the
// path, the refused string stays empty, and a value that just fits is taken whole.
// Here the cut would fall on a "/": it would name the parent of the folder asked for.
TEST_F(Dirs, LongValuesAreRefused)
{
	std::string fits = "/" + std::string(1021, 'd') + "/";  // 1023 bytes
	std::string cut_on_slash = fits + "game";                // cut at 1023: the parent
	std::string xdg_fits = "/" + std::string(1023 - 1 - 12, 'x');
	auto home_msg = [](int n) {
		return "The path of the data folder is too long: " + std::to_string(n) +
			" bytes, where the limit is 1023. Set BKF_HOME to a shorter one.";
	};
	struct Row {
		const char *name, *var;
		std::string value;
		int ok;
		std::string msg;
	} rows[] = {
		{"BKF_HOME that fits", "BKF_HOME", fits, 1, ""},
		{"BKF_HOME cut on a slash", "BKF_HOME", cut_on_slash, 0, home_msg(1027)},
		{"XDG_DATA_HOME that fits", "XDG_DATA_HOME", xdg_fits, 1, ""},
		{"XDG_DATA_HOME one too long", "XDG_DATA_HOME", xdg_fits + "x", 0, home_msg(1024)},
		{"HOME too long", "HOME", fits, 0, home_msg(1023 + 25)},
		{"BKF_SHARE that fits", "BKF_SHARE", fits, 1, ""},
		{"BKF_SHARE too long", "BKF_SHARE", cut_on_slash, 0,
			"The path of the app's files (BKF_SHARE) is too long: 1027 bytes, where the limit "
			"is 1023."},
		{"BKF_PYTHON too long", "BKF_PYTHON", std::string(3000, 'p'), 0,
			"The path of the Python interpreter (BKF_PYTHON) is too long: 3000 bytes, where "
			"the limit is 1023."},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		for (const char *v : VARS)
			set(v, nullptr);
		set("HOME", "/h");
		set(r.var, r.value.c_str());
		reset_state();
		EXPECT_EQ(resolve_dirs(), r.ok);
		const char *got = !strcmp(r.var, "BKF_SHARE") ? g_share
			: !strcmp(r.var, "BKF_PYTHON") ? g_python : g_home;
		if (r.ok) {
			EXPECT_EQ(strlen(got), r.value.size() + (!strcmp(r.var, "XDG_DATA_HOME") ? 12 : 0));
			EXPECT_EQ(S.state, CHECKING);
			continue;
		}
		EXPECT_EQ(std::string(S.msg), r.msg);
		EXPECT_EQ(S.state, FAILED);
		EXPECT_EQ(S.start_failed, 1);
		EXPECT_STREQ(got, "");
		if (got == g_home) {
			EXPECT_STREQ(g_logs, "");
		}
	}
}

// [SECTION] Files -------------------------------------------------------------------

// open_regular() keeps a regular file only, never waits on what the path names (a FIFO
// without a writer or a reader), follows no link where O_NOFOLLOW says so, opens
// relative to the directory descriptor, and leaves nothing open to a child.
TEST(Files, OpenRegular)
{
	std::string dir = temp_dir("paths");
	write_file(dir + "/file", "bytes");
	ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
	ASSERT_EQ(symlink("file", (dir + "/link").c_str()), 0);
	int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_GE(d, 0);
	struct {
		const char *name;
		int dirfd;
		std::string path;
		int flags;
		int err;  // 0: opened
	} rows[] = {
		{"a regular file", AT_FDCWD, dir + "/file", O_RDONLY, 0},
		{"relative to the directory", d, "file", O_RDONLY, 0},
		{"made", d, "made", O_WRONLY | O_CREAT | O_TRUNC, 0},
		{"a link followed", d, "link", O_RDONLY, 0},
		{"a link with O_NOFOLLOW", d, "link", O_RDONLY | O_NOFOLLOW, ELOOP},
		{"a FIFO to read, no writer", d, "fifo", O_RDONLY, ENXIO},
		{"a FIFO to write, no reader", d, "fifo", O_WRONLY | O_CREAT | O_TRUNC, ENXIO},
		{"a directory", AT_FDCWD, dir, O_RDONLY, ENXIO},
		{"a device", AT_FDCWD, "/dev/null", O_WRONLY, ENXIO},
		{"missing", d, "none", O_RDONLY, ENOENT},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		errno = 0;
		int fd = open_regular(r.dirfd, r.path.c_str(), r.flags, 0644);
		if (r.err) {
			EXPECT_EQ(fd, -1);
			EXPECT_EQ(errno, r.err);
			continue;
		}
		ASSERT_GE(fd, 0) << strerror(errno);
		EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
		EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
		(void)close(fd);
	}
	EXPECT_TRUE(exists(dir + "/made"));
	(void)close(d);
	remove_tree(dir);
}

// [SECTION] The claim on the data folder ---------------------------------------------

class Claim : public FakeInstaller {};

// Every spelling of one data folder names one lock, made or not: a "./", a "..", a
// symlink on the way, a relative path, parents that do not exist yet.
TEST_F(Claim, PathsOfOneFolder)
{
	make_dirs(dir + "/real/sub");
	ASSERT_EQ(symlink((dir + "/real").c_str(), (dir + "/link").c_str()), 0);
	char cwd[PATH_MAX];
	ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
	ASSERT_EQ(chdir(dir.c_str()), 0);
	setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
	struct {
		const char *name;
		std::string a, b;
	} cases[] = {
		{"as it is and with ./", dir + "/real/data", dir + "/real/./data"},
		{"through ..", dir + "/real/data", dir + "/real/sub/../data"},
		{"through a symlink", dir + "/real/data", dir + "/link/data"},
		{"relative", dir + "/real/data", "real/data"},
		{"trailing and doubled slashes", dir + "/real/data", dir + "//real/data/"},
		{"parents missing", dir + "/real/new/deeper/data", dir + "/link/new/./deeper/data"},
		{"folder that exists", dir + "/real/sub", dir + "/link/sub"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		for (int which = 0; which < 3; which++) {
			char a[PATH_MAX], b[PATH_MAX];
			ASSERT_EQ(claim_path(c.a.c_str(), which, a, sizeof a), 1);
			ASSERT_EQ(claim_path(c.b.c_str(), which, b, sizeof b), 1);
			EXPECT_STREQ(a, b);
		}
	}
	ASSERT_EQ(chdir(cwd), 0);
	char p[PATH_MAX];
	ASSERT_EQ(claim_path((dir + "/real/data").c_str(), 0, p, sizeof p), 1);
	EXPECT_EQ(std::string(p), dir + "/real/data/" + LOCK_NAME);
	char other[PATH_MAX];
	for (int which = 1; which < 3; which++) {
		ASSERT_EQ(claim_path((dir + "/real/data").c_str(), which, p, sizeof p), 1);
		ASSERT_EQ(claim_path((dir + "/real/datb").c_str(), which, other, sizeof other), 1);
		EXPECT_STRNE(p, other);
	}
	EXPECT_EQ(std::string(p).rfind("/tmp/brackenfold-" + std::to_string(geteuid()) + "/", 0),
		0u) << p;
	unsetenv("XDG_RUNTIME_DIR");
	EXPECT_EQ(claim_path((dir + "/real/data").c_str(), 1, p, sizeof p), 0)
		<< "a runtime folder's lock without a runtime folder";
}

// The claim is held for the whole run and refused while another holds it. Its lock is
// in the data folder, which it makes (0700) with its parents, the lock a file of mode
// 0600 that no other account can open; an older lock that others could read is made
// so. "Try Again" on the refusal tries the claim again and, once it is had, starts as a
// launcher that has just started: the status query.
TEST_F(Claim, HeldAndTriedAgain)
{
	std::string data = dir + "/new/data";
	setenv("BKF_HOME", data.c_str(), 1);
	setenv("BKF_PYTHON", python.c_str(), 1);
	setenv("BKF_SHARE", share.c_str(), 1);
	fake("printf '{\"ready\": true}'\n");
	char lock[PATH_MAX];
	ASSERT_EQ(claim_path(data.c_str(), 0, lock, sizeof lock), 1);
	make_dirs(data);
	int other = open(lock, O_RDWR | O_CREAT, 0644);  // another launcher's claim, an old one's
	ASSERT_GE(other, 0);
	ASSERT_EQ(fchmod(other, 0644), 0);
	ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);

	begin();
	EXPECT_EQ(S.state, FAILED);
	EXPECT_EQ(S.start_failed, 1);
	EXPECT_STREQ(S.msg, "Brackenfold is already running: another launcher has this game open, "
		"or the game is being played. Close it, then press Try Again.");
	EXPECT_EQ(S.logs, 0);
	EXPECT_EQ(S.check_pid, 0) << "a launcher without the claim asked the installer";
	EXPECT_EQ(act(ACT_RETRY, 0, nullptr), 0);
	EXPECT_EQ(S.state, FAILED) << "the claim is still held";
	EXPECT_EQ(S.pid, 0);

	(void)close(other);  // the other launcher has ended
	remove_tree(data);   // and its data folder is gone: the claim makes it
	EXPECT_EQ(act(ACT_RETRY, 0, nullptr), 0);
	EXPECT_EQ(S.state, CHECKING);
	EXPECT_EQ(S.start_failed, 0);
	EXPECT_GT(S.check_pid, 0);
	while (S.check_pid > 0) {
		turn_wait(S.check_fd);
		(void)pump_status();
	}
	EXPECT_EQ(S.state, READY);
	struct stat st;
	ASSERT_EQ(stat(data.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0700u);
	ASSERT_EQ(stat(lock, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
	EXPECT_EQ(home_in_use(), 0) << "the lock alone counts as an empty data folder";
	other = open(lock, O_RDONLY);
	ASSERT_GE(other, 0);
	EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the claim is not held";
	(void)close(other);
	for (const char *v : {"BKF_HOME", "BKF_PYTHON", "BKF_SHARE"})
		(void)unsetenv(v);
}

// What stands at the lock's name in the data folder is never followed: a symbolic link
// there (to a file of the player's elsewhere) or a FIFO is removed and the lock made
// anew; the file the link led to is as it was. An old lock of mode 0644 becomes 0600.
TEST_F(Claim, NothingAtTheLocksNameIsFollowed)
{
	std::string data = dir + "/data", precious = dir + "/precious";
	struct {
		const char *name;
		int kind;  // 0 a symbolic link to precious, 1 a dangling one, 2 a FIFO, 3 mode 0644
	} cases[] = {{"a symbolic link", 0}, {"a dangling link", 1}, {"a FIFO", 2}, {"0644", 3}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		remove_tree(data);
		make_dirs(data);
		write_file(precious, "the player's own\n", 0644);
		std::string lock = data + "/" + LOCK_NAME;
		int made = c.kind == 0 ? symlink(precious.c_str(), lock.c_str())
			: c.kind == 1 ? symlink((dir + "/nothing").c_str(), lock.c_str())
			: c.kind == 2 ? mkfifo(lock.c_str(), 0644) : 0;
		ASSERT_EQ(made, 0);
		if (c.kind == 3)
			write_file(lock, "", 0644);
		set_dirs(python, share, data);
		ASSERT_EQ(claim(), 1) << S.msg;
		struct stat st;
		ASSERT_EQ(lstat(lock.c_str(), &st), 0);
		EXPECT_TRUE(S_ISREG(st.st_mode));
		EXPECT_EQ(st.st_mode & 07777, 0600u);
		EXPECT_EQ(read_file(precious), "the player's own\n");
		ASSERT_EQ(stat(precious.c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, 0644u);
		EXPECT_FALSE(exists(dir + "/nothing"));
		for (int &fd : CLAIM)  // the next row claims anew
			if (fd >= 0) {
				(void)close(fd);
				fd = -1;
			}
	}
}

// A data folder that cannot hold the lock (a file in its place): the lock is taken both
// in the runtime folder, when that is the user's alone, and in the private folder under
// /tmp, each 0600; a second launcher meets the first there. A runtime folder that others
// may enter is passed over.
TEST_F(Claim, ElsewhereWhenTheDataFolderCannotHoldIt)
{
	std::string data = dir + "/data", run = dir + "/run";
	write_file(data, "a file where the data folder should be");
	make_dirs(run);
	set_dirs(python, share, data);
	char in_run[PATH_MAX], in_tmp[PATH_MAX];
	setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
	ASSERT_EQ(claim_path(data.c_str(), 1, in_run, sizeof in_run), 1);
	ASSERT_EQ(claim_path(data.c_str(), 2, in_tmp, sizeof in_tmp), 1);
	std::string tmp_dir = std::string(in_tmp).substr(0, std::string(in_tmp).rfind('/'));
	bool had = exists(tmp_dir);  // the folder is not the test's to remove then
	struct {
		const char *name;
		mode_t run_mode;
		bool in_runtime;
	} cases[] = {{"a runtime folder of the user's alone", 0700, true},
		{"a runtime folder open to others", 0755, false}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_EQ(chmod(run.c_str(), c.run_mode), 0);
		ASSERT_EQ(claim(), 1) << S.msg;
		struct stat st;
		EXPECT_EQ(stat(in_run, &st) == 0, c.in_runtime);
		if (c.in_runtime) {
			EXPECT_EQ(st.st_mode & 07777, 0600u);
		}
		ASSERT_EQ(stat(in_tmp, &st), 0);
		EXPECT_EQ(st.st_mode & 07777, 0600u);
		ASSERT_EQ(stat(tmp_dir.c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, 0700u);
		EXPECT_EQ(st.st_uid, geteuid());

		// A second launcher, here a forked copy, finds the claim held.
		int ws;
		std::string said = in_fork([](int out) {
			for (int &fd : CLAIM)
				fd = -1;  // the copy's own claim, not the inherited one
			int r = claim();
			(void)!write(out, S.msg, strlen(S.msg));
			_exit(r);
		}, &ws);
		EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
		EXPECT_EQ(said, "Brackenfold is already running: another launcher has this game "
			"open, or the game is being played. Close it, then press Try Again.");
		for (int &fd : CLAIM)
			if (fd >= 0) {
				(void)close(fd);
				fd = -1;
			}
		(void)unlink(in_run);
		(void)unlink(in_tmp);
	}
	if (!had)
		(void)rmdir(tmp_dir.c_str());
	(void)unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
