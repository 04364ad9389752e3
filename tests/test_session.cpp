// test_session.cpp: the desktop session's texts and decisions, called directly: the
// strings that go onto the bus (valid UTF-8 whatever an installer printed, markup
// escaped in a notification's body, its first line only), the file URI of a log, the
// session bus found in the runtime folder, and when the dock gets a new figure; and the
// logs folder shown (session_show_log) on a private bus with python3-dbusmock's mocks.
// The rest of the calls are tested in a real window in tests/window/test_session.py.

#include "fakes.h"

#include <cstddef>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

namespace {

TEST(Session, BusText)
{
	struct {
		const char *name, *in;
		int markup;
		size_t size;
		const char *out;
	} cases[] = {
		{"plain", "The disc image did not download.", 1, 64, "The disc image did not download."},
		{"first line only", "first\nsecond", 0, 64, "first"},
		{"markup escaped", "a <b> & c", 1, 64, "a &lt;b&gt; &amp; c"},
		{"markup kept as text without", "a <b> & c", 0, 64, "a <b> & c"},
		{"UTF-8 kept", "Schritt \xC3\xBC \xE2\x80\xA6 \xF0\x9F\x98\x80", 0, 64,
			"Schritt \xC3\xBC \xE2\x80\xA6 \xF0\x9F\x98\x80"},
		{"stray byte", "a\xFF" "b", 0, 64, "a\xEF\xBF\xBD" "b"},
		{"cut sequence at the end", "ab\xE2\x80", 0, 64, "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
		{"overlong", "\xC0\xAF", 0, 64, "\xEF\xBF\xBD\xEF\xBF\xBD"},
		{"surrogate", "\xED\xA0\x80", 0, 64, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
		{"past U+10FFFF", "\xF4\x90\x80\x80", 0, 64,
			"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
		{"noncharacter", "\xEF\xBF\xBE", 0, 64, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
		{"cut before a whole character", "ab\xC3\xBC", 0, 4, "ab"},
		{"cut before a whole entity", "ab&", 1, 6, "ab"},
		{"room for the terminator only", "abc", 0, 1, ""},
		{"empty", "", 1, 8, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		char out[64];
		memset(out, '#', sizeof out);
		size_t n = bus_text(out, c.size, c.in, c.markup);
		EXPECT_STREQ(out, c.out);
		EXPECT_EQ(n, strlen(c.out));
		EXPECT_LT(n, c.size);
		if (c.size < sizeof out) {
			EXPECT_EQ(out[c.size], '#') << "written past size";
		}
	}
}

TEST(Session, FileUri)
{
	struct {
		const char *name, *path;
		size_t size;
		int ok;
		const char *uri;
	} cases[] = {
		{"plain", "/home/ann/.local/share/brackenfold/logs/install.log", 128, 1,
			"file:///home/ann/.local/share/brackenfold/logs/install.log"},
		{"space, percent, hash", "/a b/%#?.log", 128, 1, "file:///a%20b/%25%23%3F.log"},
		{"UTF-8 as bytes", "/h\xC3\xA9/x", 128, 1, "file:///h%C3%A9/x"},
		{"exactly fits", "/ab", 11, 1, "file:///ab"},
		{"one byte short", "/ab", 10, 0, ""},
		{"an escape does not fit", "/a b", 12, 0, ""},
		{"too small for the scheme", "/", 7, 0, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		char out[128];
		EXPECT_EQ(file_uri(out, c.size, c.path), c.ok);
		EXPECT_STREQ(out, c.uri);
	}
}

// The session bus where DBUS_SESSION_BUS_ADDRESS names none: the socket "bus" in the
// runtime folder, escaped as an address; nothing when it is not a socket, or when the
// folder is not an absolute path.
TEST(Session, RuntimeBus)
{
	std::string dir = temp_dir("runtime-bus");
	std::string odd = dir + "/a b,=";
	make_dirs(odd);
	int s = socket(AF_UNIX, SOCK_STREAM, 0);
	ASSERT_GE(s, 0);
	struct sockaddr_un a = {};
	a.sun_family = AF_UNIX;
	snprintf(a.sun_path, sizeof a.sun_path, "%s/bus", odd.c_str());
	ASSERT_EQ(bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
	make_dirs(dir + "/file");
	write_file(dir + "/file/bus", "");

	char out[2048];
	EXPECT_TRUE(runtime_bus(out, sizeof out, odd.c_str()));
	EXPECT_EQ(std::string(out), "unix:path=" + dir + "/a%20b%2C%3D/bus");
	EXPECT_FALSE(runtime_bus(out, sizeof out, (dir + "/file").c_str()));
	EXPECT_STREQ(out, "");
	EXPECT_FALSE(runtime_bus(out, sizeof out, (dir + "/none").c_str()));
	EXPECT_FALSE(runtime_bus(out, sizeof out, "relative"));
	EXPECT_FALSE(runtime_bus(out, sizeof out, nullptr));
	EXPECT_FALSE(runtime_bus(out, 16, odd.c_str())) << "a cut address";
	(void)close(s);
	remove_tree(dir);
}

// A bus is reached only through a local socket that takes the connection at once: the
// first entry of the address list that is one, its escapes undone; a socket whose queue
// is full, one that is not there, and any other transport are passed over.
TEST(Session, BusEntry)
{
	std::string dir = temp_dir("bus-entry");
	std::string odd = dir + "/a b,=";
	make_dirs(odd);
	std::vector<int> fds;
	auto listening = [&](const std::string &path, int abstract, int backlog) {
		int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		EXPECT_GE(s, 0);
		struct sockaddr_un a = {};
		a.sun_family = AF_UNIX;
		snprintf(a.sun_path + abstract, sizeof a.sun_path - 1, "%s", path.c_str());
		// An abstract name is its bytes alone, as libdbus makes it; a path ends in a NUL.
		auto len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + path.size());
		EXPECT_EQ(bind(s, reinterpret_cast<struct sockaddr *>(&a), len), 0) << path;
		if (backlog >= 0) {
			EXPECT_EQ(listen(s, backlog), 0);
		}
		fds.push_back(s);
		return a;
	};
	(void)listening(odd + "/bus", 0, 8);
	(void)listening(dir + "/refuses", 0, -1);
	std::string name = "bkf-bus-entry-" + std::to_string(getpid());
	(void)listening(name, 1, 8);
	struct sockaddr_un full = listening(dir + "/full", 0, 0);
	for (int i = 0; i < 64; i++) {  // connections until its queue takes no more
		int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		ASSERT_GE(c, 0);
		fds.push_back(c);
		if (connect(c, reinterpret_cast<struct sockaddr *>(&full), sizeof full) != 0) {
			ASSERT_EQ(errno, EAGAIN);
			break;
		}
	}
	char good[2048];
	ASSERT_TRUE(runtime_bus(good, sizeof good, odd.c_str()));
	std::string bus = good;  // "unix:path=<dir>/a%20b%2C%3D/bus"
	struct {
		std::string addr;
		int ok;
		std::string entry;  // what is kept of addr when ok
		int why;            // the reason when not: 0 for no socket tried
	} cases[] = {
		{bus, 1, bus, 0},
		{bus + ",guid=0123abcd", 1, bus + ",guid=0123abcd", 0},
		{"tcp:host=127.0.0.1,port=1;" + bus, 1, bus, 0},
		{"unix:path=" + dir + "/none;" + bus, 1, bus, 0},
		{"unix:abstract=" + name, 1, "unix:abstract=" + name, 0},
		{"unix:path=" + dir + "/none", 0, "", ENOENT},
		{"unix:path=" + dir + "/refuses", 0, "", ECONNREFUSED},
		{"unix:path=" + dir + "/full", 0, "", EAGAIN},
		{"tcp:host=localhost,port=5", 0, "", 0},
		{"unix:tmpdir=/tmp", 0, "", 0},
		{"unix:path=" + dir + "/bad%2", 0, "", 0},
		{"unix:path=" + dir + "/nul%00", 0, "", 0},
		{"unix:path=/" + std::string(120, 'x'), 0, "", 0},
		{"", 0, "", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.addr);
		char out[2048];
		int why = -1;
		EXPECT_EQ(bus_entry(out, sizeof out, c.addr.c_str(), 100, &why), c.ok);
		EXPECT_EQ(std::string(out), c.entry);
		if (!c.ok) {
			EXPECT_EQ(why, c.why) << strerror(why);
		}
	}
	char small[16];
	int why;
	EXPECT_EQ(bus_entry(small, sizeof small, bus.c_str(), 100, &why), 0) << "a cut entry";
	EXPECT_STREQ(small, "");
	for (int fd : fds)
		(void)close(fd);
	remove_tree(dir);
}

// A change of visibility goes at once; a new whole percent at most every 250 ms; the
// same percent never.
TEST(Session, DockDue)
{
	struct {
		const char *name;
		int vis, pct;
		Uint32 now;
		int sent_vis, sent_pct;
		Uint32 sent_ms;
		int due;
	} cases[] = {
		{"first figure", 1, 0, 1000, 0, -1, 0, 1},
		{"shown, then hidden at once", 0, 40, 1001, 1, 40, 1000, 1},
		{"hidden, then shown at once", 1, 40, 1001, 0, 40, 1000, 1},
		{"same percent", 1, 40, 5000, 1, 40, 1000, 0},
		{"new percent too soon", 1, 41, 1249, 1, 40, 1000, 0},
		{"new percent in time", 1, 41, 1250, 1, 40, 1000, 1},
		{"back down", 1, 39, 2000, 1, 40, 1000, 1},
		{"hidden stays hidden", 0, 50, 9000, 0, 40, 1000, 0},
		{"across the tick counter's wrap", 1, 41, 100, 1, 40, 0xFFFFFF00u, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(dock_due(c.vis, c.pct, c.now, c.sent_vis, c.sent_pct, c.sent_ms), c.due);
	}
}

// [SECTION] The logs folder on a private bus -------------------------------------

// The output of a shell command, or "" when it cannot run.
std::string
command(const std::string &cmd)
{
	FILE *f = popen(cmd.c_str(), "r");
	if (!f)
		return "";
	std::string out = read_all(f);
	(void)pclose(f);
	return out;
}

// A private session bus (dbus-daemon) for one test, dbusmock services on it, a fake
// xdg-open on PATH that records its arguments and its parent, and the session started
// on that bus with a system bus that is not there.
class LogsFolder : public ::testing::Test {
protected:
	std::string dir, address, path;
	pid_t daemon = 0;
	std::vector<pid_t> mocks;

	void SetUp() override
	{
		if (access("/usr/bin/python3", X_OK) != 0 ||
			command("/usr/bin/python3 -c 'import dbusmock' 2>&1 && echo ok") != "ok\n" ||
			command("command -v dbus-daemon dbus-send").empty())
			GTEST_SKIP() << "python3-dbusmock or dbus-daemon is not installed";
		dir = temp_dir("logs-folder");
		std::string out = command("dbus-daemon --session --fork --print-address=1 "
			"--print-pid=1 2>/dev/null");
		size_t nl = out.find('\n');
		ASSERT_NE(nl, std::string::npos) << "dbus-daemon did not start";
		address = out.substr(0, nl);
		daemon = (pid_t)atol(out.c_str() + nl + 1);
		ASSERT_GT(daemon, 0);
		setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
		setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir + "/none").c_str(), 1);
		write_sh(dir + "/bin/xdg-open", "echo \"$PPID $*\" >>" + dir + "/xdg-open.txt\n"
			"exec grep -E '^Sig(Blk|Ign)' /proc/self/status >" + dir + "/xdg-open-signals.txt\n");
		path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
		setenv("PATH", (dir + "/bin:" + path).c_str(), 1);
		make_dirs(dir + "/logs");
		write_file(dir + "/logs/install.log", "log\n");
	}

	void TearDown() override
	{
		session_end();
		session_sdl_started();
		for (pid_t p : mocks) {
			(void)kill(p, SIGKILL);
			(void)waitpid(p, nullptr, 0);
		}
		if (daemon > 0)
			(void)kill(daemon, SIGTERM);
		if (!path.empty())
			setenv("PATH", path.c_str(), 1);
		unsetenv("DBUS_SESSION_BUS_ADDRESS");
		unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
		unsetenv("BKF_TEST_FLATPAK_INFO");
		CALL_LIMIT_MS = 3000;
		if (!dir.empty())
			remove_tree(dir);
	}

	std::string send(const std::string &args)
	{
		return command("dbus-send --bus='" + address + "' --print-reply " + args + " 2>&1");
	}

	// Starts python3 -m dbusmock on the bus as name, with methods added by AddMethod
	// (interface, name, in, out, code); its calls are logged in <dir>/<name>.log.
	void mock(const char *name, const char *obj, const char *iface,
		const std::vector<std::vector<std::string>> &methods)
	{
		std::string log = dir + "/" + name + ".log";
		pid_t pid = fork();
		if (pid == 0) {
			execl("/usr/bin/python3", "python3", "-m", "dbusmock", "--session", "-l", log.c_str(),
				name, obj, iface, (char *)nullptr);
			_exit(127);
		}
		ASSERT_GT(pid, 0);
		mocks.push_back(pid);
		ASSERT_TRUE(wait_for([&] {
			return send(std::string("--dest=org.freedesktop.DBus /org/freedesktop/DBus "
				"org.freedesktop.DBus.NameHasOwner string:") + name).find("true") !=
				std::string::npos;
		}, 20000)) << name << " did not come";
		for (const auto &m : methods)
			send(std::string("--dest=") + name + " " + obj +
				" org.freedesktop.DBus.Mock.AddMethod string:" + m[0] + " string:" + m[1] +
				" string:'" + m[2] + "' string:'" + m[3] + "' string:'" + m[4] + "'");
	}

	std::string calls(const char *name) { return text(dir + "/" + name + ".log"); }

	// What the fake xdg-open recorded: its parent's id and its arguments, a line a run.
	std::string opened() { return text(dir + "/xdg-open.txt"); }

	static std::string text(const std::string &file)
	{
		return access(file.c_str(), F_OK) == 0 ? read_file(file) : "";
	}

	// Turns the loop until cond holds, for at most 10 s.
	template <class F> bool pump_until(F cond)
	{
		return wait_for([&] {
			session_pump();
			return cond();
		}, 10000);
	}
};

constexpr const char *FM = "org.freedesktop.FileManager1";
constexpr const char *PORTAL = "org.freedesktop.portal.Desktop";

// A file manager on the bus shows the log itself, by its file URI; none is run. The
// loop is told how long it may sleep while the call is out.
TEST_F(LogsFolder, FileManagerShowsTheLog)
{
	mock(FM, "/org/freedesktop/FileManager1", FM, {{FM, "ShowItems", "ass", "", ""}});
	session_start();
	EXPECT_EQ(session_wait_ms(), -1) << "nothing to wait for";
	session_show_log((dir + "/logs").c_str(), "install.log");
	int wait = session_wait_ms();
	EXPECT_TRUE(wait >= 0 && wait <= (int)CALL_LIMIT_MS) << "the call's limit: " << wait;
	ASSERT_TRUE(pump_until([&] { return calls(FM).find("ShowItems") != std::string::npos; }));
	EXPECT_TRUE(pump_until([&] { return session_wait_ms() == -1; })) << "answered";
	EXPECT_NE(calls(FM).find("ShowItems [\"file://" + dir + "/logs/install.log\"] \"\""),
		std::string::npos) << calls(FM);
	test_nap(300);
	session_pump();
	EXPECT_EQ(opened(), "");
}

// Where no file manager answers (none on the bus; one that never answers, after the
// call's limit; no bus at all), xdg-open opens the folder, and is not the launcher's
// child, with no signal ignored or blocked of those the launcher ignores; in a sandbox
// the portal opens it instead.
TEST_F(LogsFolder, FolderOpenedWhereNoFileManagerAnswers)
{
	struct {
		const char *name;
		int fm;        // 0 none, 1 never answers
		int sandbox;
		int bus;
	} cases[] = {
		{"no file manager", 0, 0, 1},
		{"a file manager that never answers", 1, 0, 1},
		{"no bus", 0, 0, 0},
		{"in a sandbox", 0, 1, 1},
	};
	std::string info = dir + "/flatpak-info";
	write_file(info, "[Application]\n");
	mock(PORTAL, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.OpenURI",
		{{"org.freedesktop.portal.OpenURI", "OpenDirectory", "sha{sv}", "o",
			"ret = \"/org/freedesktop/portal/desktop/request/1/x\""}});
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Only the file manager that never answers waits out a limit, a short one.
		CALL_LIMIT_MS = c.fm ? 300 : 3000;
		if (c.fm)
			mock(FM, "/org/freedesktop/FileManager1", FM,
				{{FM, "ShowItems", "ass", "", "import time; time.sleep(30)"}});
		if (c.sandbox)
			setenv("BKF_TEST_FLATPAK_INFO", info.c_str(), 1);
		if (!c.bus)
			setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir + "/none").c_str(), 1);
		(void)unlink((dir + "/xdg-open.txt").c_str());
		(void)unlink((dir + "/xdg-open-signals.txt").c_str());
		std::string portal_before = calls(PORTAL);
		session_start();
		struct sigaction ign = {}, pipe_was, xfsz_was;
		ign.sa_handler = SIG_IGN;
		ASSERT_EQ(sigaction(SIGPIPE, &ign, &pipe_was), 0);
		ASSERT_EQ(sigaction(SIGXFSZ, &ign, &xfsz_was), 0);
		session_show_log((dir + "/logs").c_str(), "install.log");
		(void)sigaction(SIGPIPE, &pipe_was, nullptr);
		(void)sigaction(SIGXFSZ, &xfsz_was, nullptr);
		if (c.sandbox) {
			EXPECT_TRUE(pump_until([&] { return calls(PORTAL) != portal_before; }));
			EXPECT_NE(calls(PORTAL).find("OpenDirectory \"\""), std::string::npos) << calls(PORTAL);
			test_nap(300);
			session_pump();
			EXPECT_EQ(opened(), "");
		} else {
			EXPECT_TRUE(pump_until([&] { return !opened().empty(); }));
			std::string got = opened();
			EXPECT_EQ(got.substr(got.find(' ') + 1), dir + "/logs\n");
			EXPECT_NE(atol(got.c_str()), (long)getpid()) << "xdg-open is the launcher's child";
			EXPECT_TRUE(pump_until([&] { return !text(dir + "/xdg-open-signals.txt").empty(); }));
			EXPECT_EQ(text(dir + "/xdg-open-signals.txt"),
				"SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
			EXPECT_EQ(calls(PORTAL), portal_before);
		}
		session_end();
		session_sdl_started();
		setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
		unsetenv("BKF_TEST_FLATPAK_INFO");
		if (c.fm) {
			(void)kill(mocks.back(), SIGKILL);
			(void)waitpid(mocks.back(), nullptr, 0);
			mocks.pop_back();
			ASSERT_TRUE(wait_for([&] {
				return send(std::string("--dest=org.freedesktop.DBus /org/freedesktop/DBus "
					"org.freedesktop.DBus.NameHasOwner string:") + FM).find("false") !=
					std::string::npos;
			}, 10000));
		}
	}
}

}  // namespace
