// test_session.cpp: the desktop session's texts and decisions, called directly: the
// strings that go onto the bus (valid UTF-8 whatever an installer printed, markup
// escaped in a notification's body, its first line only), the file URI of a log, the
// session bus found in the runtime folder, and when the dock gets a new figure. The
// calls themselves are tested against mock services in tests/window/test_session.py.

#include "fakes.h"

#include <string>
#include <sys/socket.h>
#include <sys/un.h>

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

}  // namespace
