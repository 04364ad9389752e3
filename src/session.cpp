// session.cpp: the launcher as a neighbour in the desktop session, over D-Bus: the
// sleep lock while a build runs (logind, or the desktop portal in a sandbox), the
// notification and the window's flash when a build ends unseen, the build's progress on
// the dock's icon, and the logs folder opened in the file manager. Nothing here waits on
// a bus: every call is sent, and its answer read by session_pump() on a later turn of
// the loop. Start reading at session_start(), which main() calls before SDL_Init.
//
// Sections: Globals, Texts, The buses, Calls and answers, The sleep lock, The dock,
// The notification, The logs folder, The hooks.

#include "launcher.h"

#include <dbus/dbus.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// [SECTION] Globals -----------------------------------------------------------------

Uint32 BUS_PROBE_MS = 500;   // a bus that has not answered its Hello by then is dead

enum { SESSION_BUS, SYSTEM_BUS };

// A bus as the launcher sees it: its own connection, made once, and whether the Hello
// was answered. SDL gets a dead address in place of one that did not answer.
struct Bus {
	const char *name;       // "session" or "system", for the stderr lines
	const char *var;        // the environment variable that holds its address
	DBusConnection *c;      // null: no bus, or given up
	int up;                 // the Hello was answered
	char *player;           // the player's own "VAR=value" entry in environ, or null
	int hidden;             // SDL was given the dead address
};

static Bus BUSES[2] = {
	{"session", "DBUS_SESSION_BUS_ADDRESS", nullptr, 0, nullptr, 0},
	{"system", "DBUS_SYSTEM_BUS_ADDRESS", nullptr, 0, nullptr, 0},
};

// What SDL sees of a bus that is not there: an address whose connect fails at once.
static char DEAD_SESSION[] = "DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-bus";
static char DEAD_SYSTEM[] = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/dev/null/no-bus";

static int SANDBOX;    // /.flatpak-info exists: the portal holds the sleep lock
static int NOTIFY_ON;  // BKF_NOTIFY is not 0: notification, flash and dock progress
static int INHIBIT_ON; // BKF_INHIBIT is not 0: the sleep lock

// A call out and not yet answered. serial 0: a free slot.
enum { CALL_HELLO = 1, CALL_LOGIND, CALL_PORTAL, CALL_NOTIFY, CALL_SHOW, CALL_OPEN_DIR };
struct Call {
	dbus_uint32_t serial;
	int kind;
	int bus;
	Uint32 sent_ms;
	int late;  // its limit passed and its failure was taken: the answer is only tidied
};
static Call CALLS[8];  // a handful at once: a lock, a notification, a folder, late ones

// The sleep lock: logind's descriptor or the portal's request, asked for while a build
// runs and let go when it ends.
static struct {
	int want;          // a build runs
	int asking;        // a call for it is out
	int fd;            // logind's lock, -1 when none
	char handle[256];  // the portal's request object, empty when none
} LOCK = {0, 0, -1, {}};

// The dock's figure as last sent.
static constexpr Uint32 DOCK_MS = 250;  // a new figure at most four times a second
static struct {
	int on;          // a build runs and its progress is shown
	int sent_vis;    // what the last signal said
	int sent_pct;    // -1: none sent yet
	Uint32 sent_ms;
	double fig;      // the build's last known figure, kept through indeterminate steps
} DOCK = {0, 0, -1, 0, 0.0};

static dbus_uint32_t NOTE_ID;  // the last notification's id, 0 when none
static int MATCHED;            // the match rule for ActionInvoked was added

// The log that session_show_log was asked to show, for the roads after an answer.
static char SHOW_DIR[1100];    // a g_logs
static char SHOW_PATH[1200];   // the log in it

static unsigned SAID;  // faults already said on stderr, one bit each

// One "launcher: " line for a fault, the first time that fault comes.
static void say(unsigned bit, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

static void
say(unsigned bit, const char *fmt, ...)
{
	if (SAID & bit)
		return;
	SAID |= bit;
	char line[1024];
	va_list ap;
	va_start(ap, fmt);
	(void)vsnprintf(line, sizeof line, fmt, ap);
	va_end(ap);
	fprintf(stderr, "launcher: %s\n", line);
}

enum {
	SAID_BUS = 1,        // and 2: each bus, by index
	SAID_LOST = 4,       // and 8
	SAID_LOGIND = 16,
	SAID_PORTAL = 32,
	SAID_NOTIFY = 64,
	SAID_SHOW = 128,
	SAID_OPEN_DIR = 256,
	SAID_XDG_OPEN = 512,
	SAID_SENT = 1024,
};

// [SECTION] Texts -------------------------------------------------------------------

// The length of the UTF-8 sequence at s (n bytes left) that D-Bus takes as a string's
// character, 0 when it is none: no overlong form, surrogate, noncharacter or code point
// past U+10FFFF. libdbus ends the program on a string that is not valid UTF-8.
static size_t
utf8_len(const unsigned char *s, size_t n)
{
	unsigned c = s[0];
	size_t len;
	unsigned cp;
	if (c < 0x80)
		return c ? 1 : 0;
	if (c >= 0xC2 && c <= 0xDF) {
		len = 2;
		cp = c & 0x1F;
	} else if (c >= 0xE0 && c <= 0xEF) {
		len = 3;
		cp = c & 0x0F;
	} else if (c >= 0xF0 && c <= 0xF4) {
		len = 4;
		cp = c & 0x07;
	} else {
		return 0;
	}
	if (n < len)
		return 0;
	for (size_t i = 1; i < len; i++) {
		if ((s[i] & 0xC0) != 0x80)
			return 0;
		cp = cp << 6 | (s[i] & 0x3F);
	}
	static const unsigned least[5] = {0, 0, 0x80, 0x800, 0x10000};
	if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
		(cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)
		return 0;
	return len;
}

// The first line of in as a D-Bus string: every byte that is no part of a valid UTF-8
// character becomes U+FFFD, and with markup, "&", "<" and ">" become entities (a
// notification's body is markup to most servers). Cut at a whole character or entity
// to fit size, which must be at least 1. Returns the length written.
size_t
bus_text(char *out, size_t size, const char *in, int markup)
{
	size_t o = 0;
	const unsigned char *s = reinterpret_cast<const unsigned char *>(in);
	size_t n = strlen(in);
	for (size_t i = 0; i < n && s[i] != '\n';) {
		const char *put = nullptr;
		size_t len = utf8_len(s + i, n - i), step = len ? len : 1;
		if (!len)
			put = "\xEF\xBF\xBD";
		else if (markup && s[i] == '&')
			put = "&amp;";
		else if (markup && s[i] == '<')
			put = "&lt;";
		else if (markup && s[i] == '>')
			put = "&gt;";
		size_t w = put ? strlen(put) : len;
		if (o + w >= size)
			break;
		memcpy(out + o, put ? put : in + i, w);
		o += w;
		i += step;
	}
	out[o] = '\0';
	return o;
}

// Appends s to out from o on, every byte but ASCII letters, digits and those in keep as
// %XX. Returns 0, with out empty, when it does not fit: a cut name names another file.
static int
escaped(char *out, size_t size, size_t o, const char *s, const char *keep)
{
	static const char HEX[] = "0123456789ABCDEF";
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++) {
		unsigned c = *p;
		int plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
			(c >= '0' && c <= '9') || strchr(keep, (int)c) != nullptr;
		if (o + (plain ? 1 : 3) >= size) {
			out[0] = '\0';
			return 0;
		}
		if (plain) {
			out[o++] = (char)c;
		} else {
			out[o++] = '%';
			out[o++] = HEX[c >> 4];
			out[o++] = HEX[c & 15];
		}
	}
	out[o] = '\0';
	return 1;
}

// "file://" and the path, every byte but the unreserved ones and "/" as %XX. Returns
// 0, with out empty, when the whole URI does not fit: a cut one would name another file.
int
file_uri(char *out, size_t size, const char *path)
{
	out[0] = '\0';
	if (size < 8)
		return 0;
	memcpy(out, "file://", 7);
	return escaped(out, size, 7, path, "-._~/");
}

// The session bus's address where DBUS_SESSION_BUS_ADDRESS names none: the socket
// $XDG_RUNTIME_DIR/bus, where the session's bus lives on most desktops, as a D-Bus
// address (bytes other than the optionally escaped ones as %XX). 0 when there is none.
// Never an autolaunched bus.
int
runtime_bus(char *out, size_t size, const char *runtime_dir)
{
	char sock[1100];
	struct stat st;
	out[0] = '\0';
	if (!runtime_dir || runtime_dir[0] != '/' ||
		snprintf(sock, sizeof sock, "%s/bus", runtime_dir) >= (int)sizeof sock ||
		stat(sock, &st) != 0 || !S_ISSOCK(st.st_mode))
		return 0;
	int o = snprintf(out, size, "unix:path=");
	if (o < 0 || (size_t)o >= size)
		return 0;
	return escaped(out, size, (size_t)o, sock, "-_/.\\*");
}

// Whether the dock gets a new signal: a change of visibility at once, a change of the
// whole percent at most every DOCK_MS.
int
dock_due(int vis, int pct, Uint32 now, int sent_vis, int sent_pct, Uint32 sent_ms)
{
	if (vis != sent_vis || sent_pct < 0)
		return 1;
	return vis && pct != sent_pct && now - sent_ms >= DOCK_MS;
}

// [SECTION] The buses ---------------------------------------------------------------

static void send_hello(int b);

// The player's own entry for the bus's variable in environ (kept to give it back once
// SDL has started), or null.
static char *
player_entry(const char *var)
{
	size_t n = strlen(var);
	for (char **e = environ; *e; e++)
		if (!strncmp(*e, var, n) && (*e)[n] == '=')
			return *e;
	return nullptr;
}

static int
hex_digit(char c)
{
	return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 :
		c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The value of key in the D-Bus address entry's keys [p, end) ("path=/run/bus,guid=…"),
// its %XX escapes undone, into out. 0 when there is no such key, or its value does not
// fit or holds a byte that a socket's name cannot.
static int
entry_value(const char *p, const char *end, const char *key, char *out, size_t size)
{
	size_t k = strlen(key);
	while (p < end) {
		const char *comma = static_cast<const char *>(memchr(p, ',', (size_t)(end - p)));
		const char *stop = comma ? comma : end;
		if ((size_t)(stop - p) > k && !strncmp(p, key, k) && p[k] == '=') {
			size_t o = 0;
			for (const char *q = p + k + 1; q < stop; q++) {
				unsigned c = (unsigned char)*q;
				if (c == '%') {
					int hi = stop - q > 2 ? hex_digit(q[1]) : -1;
					int lo = stop - q > 2 ? hex_digit(q[2]) : -1;
					if (hi < 0 || lo < 0)
						return 0;
					c = (unsigned)(hi * 16 + lo);
					q += 2;
				}
				if (c == 0 || o + 1 >= size)
					return 0;
				out[o++] = (char)c;
			}
			out[o] = '\0';
			return 1;
		}
		p = comma ? comma + 1 : end;
	}
	return 0;
}

// Whether the unix socket path (in the abstract namespace when abstract) takes a
// connection within limit ms: a connect that never blocks, tried again while the
// socket's queue is full. 0 with the reason in errno when not.
static int
takes_connection(const char *path, int abstract, Uint32 limit)
{
	struct sockaddr_un sa = {};
	sa.sun_family = AF_UNIX;
	size_t n = strlen(path);
	if (n + 1 > sizeof sa.sun_path) {
		errno = ENAMETOOLONG;
		return 0;
	}
	memcpy(sa.sun_path + (abstract ? 1 : 0), path, n);
	auto len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + n + 1);
	Uint32 t0 = now_ms();
	for (;;) {
		int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		if (fd < 0)
			return 0;
		int r = connect(fd, reinterpret_cast<struct sockaddr *>(&sa), len);
		int e = errno;
		(void)close(fd);
		if (r == 0)
			return 1;
		errno = e;
		if (e != EAGAIN || now_ms() - t0 >= limit)
			return 0;
		nap_ms(10);
	}
}

// The first entry of the D-Bus address list addr that the launcher can reach without
// waiting, copied whole into out: a unix socket (path= or abstract=) that takes a
// connection within limit ms. Other transports (tcp:, whose host name lookup and
// connect would hold the window) are passed over. 0 when none, with why: the reason
// of the last socket tried, or 0 when there was none to try.
int
bus_entry(char *out, size_t size, const char *addr, Uint32 limit, int *why)
{
	Uint32 t0 = now_ms();
	*why = 0;
	out[0] = '\0';
	for (const char *e = addr; *e;) {
		const char *semi = strchr(e, ';');
		const char *end = semi ? semi : e + strlen(e);
		char name[sizeof(sockaddr_un::sun_path)];
		int abstract = 0;
		if (end - e > 5 && !strncmp(e, "unix:", 5) &&
			(entry_value(e + 5, end, "path", name, sizeof name) ||
			(abstract = entry_value(e + 5, end, "abstract", name, sizeof name)) != 0)) {
			Uint32 gone = now_ms() - t0;
			if (takes_connection(name, abstract, gone < limit ? limit - gone : 0)) {
				if ((size_t)(end - e) < size) {
					snprintf(out, size, "%.*s", (int)(end - e), e);
					return 1;
				}
				errno = ENAMETOOLONG;
			}
			*why = errno;
		}
		e = semi ? semi + 1 : end;
	}
	return 0;
}

// Opens the launcher's connection to bus b and sends its Hello. Returns 0 when there is
// no bus to talk to, said once.
static int
open_bus(int b)
{
	Bus *bus = &BUSES[b];
	char found[2048];
	const char *addr = env_or(bus->var, nullptr);
	if (!addr && b == SYSTEM_BUS)
		addr = "unix:path=/var/run/dbus/system_bus_socket";
	if (!addr && runtime_bus(found, sizeof found, env_or("XDG_RUNTIME_DIR", nullptr)))
		addr = found;
	if (!addr) {
		say(SAID_BUS << b, "no %s bus: %s is not set; going on without it", bus->name,
			bus->var);
		return 0;
	}
	if (strstr(addr, "autolaunch:")) {
		say(SAID_BUS << b, "the %s bus (%.300s) would be started anew; going on without it",
			bus->name, addr);
		return 0;
	}
	// libdbus connects in a call that blocks: only a local socket that takes the
	// connection at once is given to it.
	char entry[2048];
	int why;
	if (!bus_entry(entry, sizeof entry, addr, BUS_PROBE_MS, &why)) {
		say(SAID_BUS << b, "the %s bus (%.300s): %s; going on without it", bus->name, addr,
			why ? strerror(why) : "no local socket (unix:path= or unix:abstract=) in it");
		return 0;
	}
	DBusError err;
	dbus_error_init(&err);
	bus->c = dbus_connection_open_private(entry, &err);
	if (!bus->c) {
		say(SAID_BUS << b, "the %s bus (%.300s): %.300s; going on without it", bus->name,
			addr, err.message ? err.message : "no connection");
		dbus_error_free(&err);
		return 0;
	}
	dbus_connection_set_exit_on_disconnect(bus->c, FALSE);
	send_hello(b);
	return 1;
}

static void ended(Call c, DBusMessage *m, const char *why);

// The launcher lets go of bus b for the rest of the run; its calls fail now.
static void
drop_bus(int b)
{
	Bus *bus = &BUSES[b];
	if (bus->c) {
		dbus_connection_close(bus->c);
		dbus_connection_unref(bus->c);
	}
	bus->c = nullptr;
	bus->up = 0;
	for (Call &k : CALLS)
		if (k.serial && k.bus == b) {
			Call c = k;
			k = {};
			ended(c, nullptr, "the bus closed the connection");
		}
}

static void take(int b, DBusMessage *m);

// Reads and writes what bus b has without waiting, and takes every message that came.
static void
pump_bus(int b)
{
	Bus *bus = &BUSES[b];
	for (int i = 0; i < 16 && bus->c; i++) {
		if (!dbus_connection_read_write(bus->c, 0)) {
			say(SAID_LOST << b, "the %s bus closed the connection; going on without it",
				bus->name);
			drop_bus(b);
			return;
		}
		DBusMessage *m;
		int any = 0;
		while (bus->c && (m = dbus_connection_pop_message(bus->c))) {
			take(b, m);
			dbus_message_unref(m);
			any = 1;
		}
		if (!any)
			break;
	}
}

// Before SDL starts: the hints, the settings, and each bus's connection, given until
// BUS_PROBE_MS to answer its Hello. A bus that does not, or has no address, is hidden
// from SDL (which would wait on it for ever, or start a bus of its own) until
// session_sdl_started(); the launcher's children still get the player's addresses.
void
session_start()
{
	// The screen may blank, and sleep is asked for by the lock alone; whatever SDL names
	// on the launcher's behalf carries its name. The player's environment still wins.
	(void)SDL_SetHintWithPriority(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1", SDL_HINT_DEFAULT);
	(void)SDL_SetHintWithPriority(SDL_HINT_APP_NAME, "Brackenfold", SDL_HINT_DEFAULT);

	const char *info = env_or("BKF_TEST_FLATPAK_INFO", "/.flatpak-info");
	SANDBOX = access(info, F_OK) == 0;
	const char *v = env_or("BKF_NOTIFY", "1");
	NOTIFY_ON = strcmp(v, "0") != 0;
	v = env_or("BKF_INHIBIT", "1");
	INHIBIT_ON = strcmp(v, "0") != 0;

	int tried[2];
	for (int b = 0; b < 2; b++)
		tried[b] = open_bus(b);
	Uint32 t0 = now_ms();
	while (now_ms() - t0 < BUS_PROBE_MS) {
		struct pollfd p[2];
		int n = 0;
		for (int b = 0; b < 2; b++) {
			int fd;
			if (tried[b] && !BUSES[b].up && BUSES[b].c &&
				dbus_connection_get_unix_fd(BUSES[b].c, &fd))
				p[n++] = {fd, POLLIN, 0};
		}
		if (n == 0)
			break;
		// Short waits: the connection may have its next words to write before it reads.
		(void)poll(p, (nfds_t)n, 10);
		for (int b = 0; b < 2; b++)
			if (tried[b] && !BUSES[b].up)
				pump_bus(b);
	}
	for (int b = 0; b < 2; b++) {
		Bus *bus = &BUSES[b];
		if (bus->c && !bus->up) {
			say(SAID_BUS << b, "the %s bus did not answer within %u ms; going on without it",
				bus->name, (unsigned)BUS_PROBE_MS);
			drop_bus(b);
		}
		if (!bus->up) {
			bus->player = player_entry(bus->var);
			bus->hidden = putenv(b == SESSION_BUS ? DEAD_SESSION : DEAD_SYSTEM) == 0;
		}
	}
}

// SDL has started: the player's own addresses are back for the launcher's children.
void
session_sdl_started()
{
	for (Bus &bus : BUSES) {
		if (!bus.hidden)
			continue;
		(void)(bus.player ? putenv(bus.player) : unsetenv(bus.var));
		bus.hidden = 0;
	}
}

// The descriptors of the buses for the loop's wait: at most room of them. POLLOUT too
// while a connection has words waiting to be written.
int
session_fds(struct pollfd *p, int room)
{
	int n = 0;
	for (Bus &bus : BUSES) {
		int fd;
		if (n == room || !bus.c || !bus.up || !dbus_connection_get_unix_fd(bus.c, &fd))
			continue;
		short ev = POLLIN;
		if (dbus_connection_has_messages_to_send(bus.c))
			ev |= POLLOUT;
		p[n++] = {fd, ev, 0};
	}
	return n;
}

// [SECTION] Calls and answers -------------------------------------------------------

// A free slot for a call, else one whose call is only waited for to be tidied; null
// when every call is still out.
static Call *
free_slot()
{
	size_t n = sizeof CALLS / sizeof CALLS[0], late = n;
	for (size_t i = 0; i < n; i++) {
		if (!CALLS[i].serial)
			return &CALLS[i];
		if (CALLS[i].late && late == n)
			late = i;
	}
	return late < n ? &CALLS[late] : nullptr;
}

// Sends m on bus b. With kind, the answer is waited for (without waiting) as a call of
// that kind; without, none is wanted. Returns 0 when it could not be sent.
static int
post(int b, DBusMessage *m, int kind)
{
	if (!m)
		return 0;
	Bus *bus = &BUSES[b];
	int sent = 0;
	if (bus->c && (bus->up || kind == CALL_HELLO)) {
		Call *slot = kind ? free_slot() : nullptr;
		if (!kind)
			dbus_message_set_no_reply(m, TRUE);
		dbus_uint32_t serial = 0;
		if ((!kind || slot) && dbus_connection_send(bus->c, m, &serial)) {
			if (slot)
				*slot = {serial, kind, b, now_ms(), 0};
			sent = 1;
		}
	}
	dbus_message_unref(m);
	if (!sent && bus->c)
		say(SAID_SENT, "a message for the %s bus could not be sent", bus->name);
	return sent;
}

static void
send_hello(int b)
{
	(void)post(b, dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
		"org.freedesktop.DBus", "Hello"), CALL_HELLO);
}

// Appends {"key": <value of type t>} to the a{sv} that dict is open on.
static void
dict_entry(DBusMessageIter *dict, const char *key, int t, const void *value)
{
	DBusMessageIter e, v;
	const char sig[2] = {(char)t, '\0'};
	(void)dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
	(void)dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
	(void)dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, sig, &v);
	(void)dbus_message_iter_append_basic(&v, t, value);
	(void)dbus_message_iter_close_container(&e, &v);
	(void)dbus_message_iter_close_container(dict, &e);
}

static void lock_answer(int kind, DBusMessage *m, const char *why, int late);
static void note_answer(DBusMessage *m);
static void show_answer(int kind, const char *why);
static void action(DBusMessage *m);

// A call has ended: m its reply, or null with why it failed (an error, no answer
// within its limit, the bus gone). A late call's failure was taken already: its reply
// is only tidied away (a lock given up, a request closed). The slot is the caller's.
static void
ended(Call c, DBusMessage *m, const char *why)
{
	if (c.late && !m)
		return;
	switch (c.kind) {
	case CALL_HELLO:
		BUSES[c.bus].up = m != nullptr;
		if (!m && BUSES[c.bus].c) {
			say(SAID_BUS << c.bus, "the %s bus refused the launcher: %s; going on without it",
				BUSES[c.bus].name, why);
			drop_bus(c.bus);
		}
		return;
	case CALL_LOGIND:
	case CALL_PORTAL:
		lock_answer(c.kind, m, why, c.late);
		return;
	case CALL_NOTIFY:
		if (m)
			note_answer(m);
		else
			say(SAID_NOTIFY, "org.freedesktop.Notifications.Notify: %s", why);
		return;
	case CALL_SHOW:
	case CALL_OPEN_DIR:
		if (!c.late)
			show_answer(c.kind, m ? nullptr : why);
		return;
	default:
		return;
	}
}

// The answer m to call k, a reply or an error: its slot is free again.
static void
answered(Call *k, DBusMessage *m)
{
	Call c = *k;
	*k = {};
	if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_ERROR) {
		ended(c, m, nullptr);
		return;
	}
	char why[512];
	DBusError err;
	dbus_error_init(&err);
	(void)dbus_set_error_from_message(&err, m);
	snprintf(why, sizeof why, "%.200s: %.300s", err.name ? err.name : "error",
		err.message ? err.message : "");
	dbus_error_free(&err);
	ended(c, nullptr, why);
}

// One message that came on bus b: an answer to a call of ours, a signal we listen for,
// the connection's end, or a call, which is refused.
static void
take(int b, DBusMessage *m)
{
	int type = dbus_message_get_type(m);
	if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
		dbus_uint32_t to = dbus_message_get_reply_serial(m);
		for (size_t i = 0; to && i < sizeof CALLS / sizeof CALLS[0]; i++)
			if (CALLS[i].serial == to && CALLS[i].bus == b) {
				answered(&CALLS[i], m);
				break;
			}
		return;
	}
	if (type == DBUS_MESSAGE_TYPE_METHOD_CALL) {
		// The launcher serves nothing: a caller gets its answer at once, not a wait.
		if (!dbus_message_get_no_reply(m))
			(void)post(b, dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD,
				"The Brackenfold launcher serves no methods"), 0);
		return;
	}
	if (dbus_message_is_signal(m, DBUS_INTERFACE_LOCAL, "Disconnected")) {
		say(SAID_LOST << b, "the %s bus closed the connection; going on without it",
			BUSES[b].name);
		drop_bus(b);
		return;
	}
	if (b == SESSION_BUS && dbus_message_is_signal(m, "org.freedesktop.Notifications",
		"ActionInvoked"))
		action(m);
}

// Calls past their limit fail now; their answers, should they come, are only tidied.
static void
overdue(Uint32 now)
{
	for (Call &k : CALLS)
		if (k.serial && !k.late && k.kind != CALL_HELLO && now - k.sent_ms >= CALL_LIMIT_MS) {
			char why[64];
			snprintf(why, sizeof why, "no answer within %u ms", (unsigned)CALL_LIMIT_MS);
			Call c = k;
			k.late = 1;  // the slot waits for the answer, to tidy it away
			ended(c, nullptr, why);
		}
}

// [SECTION] The sleep lock ----------------------------------------------------------

static const char *
lock_reason(char *buf, size_t size)
{
	// TRANSLATORS: why the computer must not sleep now; the desktop shows it to the
	// player, for example when they ask it to suspend.
	(void)bus_text(buf, size, tr("Building Brackenfold"), 0);
	return buf;
}

// Asks logind for the lock (outside a sandbox, with a system bus), else the portal.
static void
ask_lock(int portal)
{
	char reason[256];
	const char *r = lock_reason(reason, sizeof reason);
	if (!portal && !SANDBOX && BUSES[SYSTEM_BUS].up) {
		DBusMessage *m = dbus_message_new_method_call("org.freedesktop.login1",
			"/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit");
		const char *what = "sleep", *who = "Brackenfold", *mode = "block";
		if (m && dbus_message_append_args(m, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who,
			DBUS_TYPE_STRING, &r, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID) &&
			post(SYSTEM_BUS, m, CALL_LOGIND)) {
			LOCK.asking = 1;
			return;
		}
	}
	if (!BUSES[SESSION_BUS].up)
		return;
	DBusMessage *m = dbus_message_new_method_call("org.freedesktop.portal.Desktop",
		"/org/freedesktop/portal/desktop", "org.freedesktop.portal.Inhibit", "Inhibit");
	if (!m)
		return;
	const char *window = "";
	dbus_uint32_t flags = 4;  // suspend
	DBusMessageIter it, dict;
	dbus_message_iter_init_append(m, &it);
	(void)dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &window);
	(void)dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &flags);
	(void)dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
	dict_entry(&dict, "reason", DBUS_TYPE_STRING, &r);
	(void)dbus_message_iter_close_container(&it, &dict);
	LOCK.asking = post(SESSION_BUS, m, CALL_PORTAL);
}

// The portal's request ends, and the lock with it.
static void
close_request(const char *handle)
{
	(void)post(SESSION_BUS, dbus_message_new_method_call("org.freedesktop.portal.Desktop",
		handle, "org.freedesktop.portal.Request", "Close"), 0);
}

// The answer to a call for the lock: m the reply, or null with why it failed. The lock
// is kept only while a build still wants it; a late reply (its failure taken, the
// portal asked meanwhile) is let go unless nothing else holds the lock.
static void
lock_answer(int kind, DBusMessage *m, const char *why, int late)
{
	if (!late)
		LOCK.asking = 0;
	if (kind == CALL_LOGIND) {
		int fd = -1;
		if (m && !dbus_message_get_args(m, nullptr, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID))
			why = "its answer holds no descriptor";
		if (fd < 0) {
			say(SAID_LOGIND, "org.freedesktop.login1.Manager.Inhibit: %s; asking the "
				"portal", why);
			if (LOCK.want)
				ask_lock(1);
			return;
		}
		if (LOCK.want && LOCK.fd < 0 && !LOCK.handle[0])
			LOCK.fd = fd;
		else
			(void)close(fd);
		return;
	}
	const char *path = nullptr;
	if (m && !dbus_message_get_args(m, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID))
		why = "its answer holds no request";
	if (path && strlen(path) >= sizeof LOCK.handle) {
		close_request(path);
		path = nullptr;
		why = "its request's path is too long";
	}
	if (!path) {
		say(SAID_PORTAL, "org.freedesktop.portal.Inhibit.Inhibit: %s", why);
		return;
	}
	if (LOCK.want && LOCK.fd < 0 && !LOCK.handle[0])
		snprintf(LOCK.handle, sizeof LOCK.handle, "%s", path);
	else
		close_request(path);
}

static void
release_lock()
{
	LOCK.want = 0;
	if (LOCK.fd >= 0)
		(void)close(LOCK.fd);
	LOCK.fd = -1;
	if (LOCK.handle[0])
		close_request(LOCK.handle);
	LOCK.handle[0] = '\0';
}

// [SECTION] The dock ----------------------------------------------------------------

// The launcher entry's Update: the build's figure, and whether the dock shows it.
static void
dock_send(double fig, int vis)
{
	DBusMessage *m = dbus_message_new_signal("/io/brackenfold/Launcher",
		"com.canonical.Unity.LauncherEntry", "Update");
	if (!m)
		return;
	const char *uri = "application://io.brackenfold.Launcher.desktop";
	dbus_bool_t shown = vis ? TRUE : FALSE;
	DBusMessageIter it, dict;
	dbus_message_iter_init_append(m, &it);
	(void)dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &uri);
	(void)dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
	dict_entry(&dict, "progress", DBUS_TYPE_DOUBLE, &fig);
	dict_entry(&dict, "progress-visible", DBUS_TYPE_BOOLEAN, &shown);
	(void)dbus_message_iter_close_container(&it, &dict);
	(void)post(SESSION_BUS, m, 0);
}

// The dock's figure now, 0 to 1. S.progress may be past 1 (a counter), or below 0 or
// not a number (a step that cannot tell): the last figure holds through such a step.
static double
dock_figure()
{
	return S.progress >= 0 ? (S.progress > 1 ? 1.0 : S.progress) : DOCK.fig;
}

// Sends the figure when it is due.
static void
dock_pump(Uint32 now)
{
	if (!DOCK.on || !BUSES[SESSION_BUS].up)
		return;
	DOCK.fig = dock_figure();
	int pct = (int)(DOCK.fig * 100);
	if (!dock_due(1, pct, now, DOCK.sent_vis, DOCK.sent_pct, DOCK.sent_ms))
		return;
	dock_send(DOCK.fig, 1);
	DOCK.sent_vis = 1;
	DOCK.sent_pct = pct;
	DOCK.sent_ms = now;
}

static void
dock_end()
{
	if (!DOCK.on)
		return;
	DOCK.on = 0;
	if (DOCK.sent_vis)
		dock_send(DOCK.fig, 0);
	DOCK.sent_vis = 0;
	DOCK.sent_pct = -1;
}

// [SECTION] The notification --------------------------------------------------------

// One notification of the build's end: ok, ready to play; else failed, with the first
// line of the message. Its default action brings the window forward.
static void
notify(int ok)
{
	if (!BUSES[SESSION_BUS].up)
		return;
	if (!MATCHED) {
		DBusMessage *rule = dbus_message_new_method_call("org.freedesktop.DBus",
			"/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch");
		const char *r = "type='signal',interface='org.freedesktop.Notifications',"
			"member='ActionInvoked'";
		if (rule && dbus_message_append_args(rule, DBUS_TYPE_STRING, &r, DBUS_TYPE_INVALID))
			MATCHED = post(SESSION_BUS, rule, 0);
		else if (rule)
			dbus_message_unref(rule);
	}
	char summary[256], body[1024], label[128];
	if (ok) {
		// TRANSLATORS: the title of a desktop notification when the build has ended
		// well, shown while the launcher's window is out of sight.
		(void)bus_text(summary, sizeof summary, tr("Brackenfold is ready to play"), 0);
		// TRANSLATORS: the text of that notification; "Play" is the launcher's button.
		(void)bus_text(body, sizeof body, tr("The game is built. Press Play to start it."), 1);
	} else {
		// TRANSLATORS: the title of a desktop notification when the build has failed;
		// its text is the first line of the failure's message.
		(void)bus_text(summary, sizeof summary, tr("The Brackenfold build failed"), 0);
		(void)bus_text(body, sizeof body, S.msg, 1);
	}
	// TRANSLATORS: the notification's action that brings the launcher's window forward;
	// most desktops run it when the notification is clicked and never show the word.
	(void)bus_text(label, sizeof label, tr("Show"), 0);

	DBusMessage *m = dbus_message_new_method_call("org.freedesktop.Notifications",
		"/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify");
	if (!m)
		return;
	const char *app = "Brackenfold", *icon = APP_ID, *s = summary, *t = body;
	const char *key = "default", *l = label, *entry = APP_ID;
	dbus_uint32_t replaces = NOTE_ID;
	dbus_int32_t expire = -1;
	DBusMessageIter it, arr;
	dbus_message_iter_init_append(m, &it);
	(void)dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &app);
	(void)dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &replaces);
	(void)dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &icon);
	(void)dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &s);
	(void)dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &t);
	(void)dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &arr);
	(void)dbus_message_iter_append_basic(&arr, DBUS_TYPE_STRING, &key);
	(void)dbus_message_iter_append_basic(&arr, DBUS_TYPE_STRING, &l);
	(void)dbus_message_iter_close_container(&it, &arr);
	(void)dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &arr);
	dict_entry(&arr, "desktop-entry", DBUS_TYPE_STRING, &entry);
	(void)dbus_message_iter_close_container(&it, &arr);
	(void)dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &expire);
	(void)post(SESSION_BUS, m, CALL_NOTIFY);
}

static void
note_answer(DBusMessage *m)
{
	dbus_uint32_t id = 0;
	if (dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID))
		NOTE_ID = id;
}

// The notification is withdrawn: the player is back at the window, or the launcher ends.
static void
withdraw()
{
	if (!NOTE_ID)
		return;
	DBusMessage *m = dbus_message_new_method_call("org.freedesktop.Notifications",
		"/org/freedesktop/Notifications", "org.freedesktop.Notifications", "CloseNotification");
	dbus_uint32_t id = NOTE_ID;
	if (m && dbus_message_append_args(m, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID))
		(void)post(SESSION_BUS, m, 0);
	else if (m)
		dbus_message_unref(m);
	NOTE_ID = 0;
}

// ActionInvoked(id, key): the player clicked our notification. The window comes
// forward as far as the desktop lets it.
static void
action(DBusMessage *m)
{
	dbus_uint32_t id = 0;
	const char *key = "";
	if (!NOTE_ID || !WIN || !dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &id,
		DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID) || id != NOTE_ID || strcmp(key, "default") != 0)
		return;
	if (SDL_GetWindowFlags(WIN) & SDL_WINDOW_MINIMIZED)
		SDL_RestoreWindow(WIN);
	SDL_RaiseWindow(WIN);
	REPAINT = 1;
}

// [SECTION] The logs folder ---------------------------------------------------------

// The middle child of xdg_open(): it starts the program and ends at once, so that the
// program's parent is the system's, never the launcher. Only async-signal-safe calls
// (_Fork, unlike fork, is one); top is the highest descriptor to close where
// close_range is missing. The program gets every signal at its default, none ignored.
[[noreturn]] static void
detach(const char *prog, const char *const *argv, long top)
{
	if (_Fork() != 0)
		_exit(0);
	(void)setsid();
	child_signals(0);
	int null = open("/dev/null", O_RDWR);
	if (null >= 0)
		(void)dup2(null, 0);
	if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
		for (long fd = 3; fd < top; fd++)
			(void)close((int)fd);
	execve(prog, const_cast<char *const *>(argv), environ);
	_exit(127);
}

// Runs xdg-open on SHOW_DIR, detached. Everything the children need is made before
// the fork, with every signal held across it (the media library's handlers are not for
// a forked child); the middle child is reaped at once.
static void
xdg_open()
{
	char prog[1100] = "";
	const char *path = env_or("PATH", "/usr/local/bin:/usr/bin:/bin");
	for (const char *p = path; *p;) {
		const char *colon = strchr(p, ':');
		size_t n = colon ? (size_t)(colon - p) : strlen(p);
		if (n > 0 && snprintf(prog, sizeof prog, "%.*s/xdg-open", (int)n, p) < (int)sizeof prog &&
			access(prog, X_OK) == 0)
			break;
		prog[0] = '\0';
		p += n + (colon ? 1 : 0);
	}
	if (!prog[0]) {
		say(SAID_XDG_OPEN, "no file manager answered and xdg-open was not found; the logs "
			"are in %.1100s", SHOW_DIR);
		return;
	}
	// Both before the fork, which is why they are out here: the child makes nothing.
	// cppcheck-suppress variableScope
	const char *argv[] = {prog, SHOW_DIR, nullptr};
	struct rlimit rl;
	// cppcheck-suppress variableScope
	long top = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
		rl.rlim_cur < 65536 ? (long)rl.rlim_cur : 65536;
	sigset_t all, mask;
	(void)sigfillset(&all);
	(void)sigprocmask(SIG_BLOCK, &all, &mask);
	pid_t pid = fork();
	if (pid == 0)
		detach(prog, argv, top);
	(void)sigprocmask(SIG_SETMASK, &mask, nullptr);
	if (pid < 0) {
		say(SAID_XDG_OPEN, "xdg-open could not be started: %s", strerror(errno));
		return;
	}
	int st;
	while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
	}
}

// The portal opens the folder of the log in the sandbox's stead, given the log itself
// (or the folder, when the log is not there).
static int
open_directory()
{
	if (!BUSES[SESSION_BUS].up)
		return 0;
	int fd = open(SHOW_PATH, O_PATH | O_CLOEXEC);
	if (fd < 0)
		fd = open(SHOW_DIR, O_PATH | O_CLOEXEC);
	if (fd < 0)
		return 0;
	DBusMessage *m = dbus_message_new_method_call("org.freedesktop.portal.Desktop",
		"/org/freedesktop/portal/desktop", "org.freedesktop.portal.OpenURI", "OpenDirectory");
	const char *window = "";
	DBusMessageIter it, dict;
	int sent = 0;
	if (m) {
		dbus_message_iter_init_append(m, &it);
		(void)dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &window);
		(void)dbus_message_iter_append_basic(&it, DBUS_TYPE_UNIX_FD, &fd);  // a copy is sent
		(void)dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
		(void)dbus_message_iter_close_container(&it, &dict);
		sent = post(SESSION_BUS, m, CALL_OPEN_DIR);
	}
	(void)close(fd);
	return sent;
}

// No file manager answered (why), or the portal did not: the next road.
static void
show_answer(int kind, const char *why)
{
	if (!why)
		return;
	if (kind == CALL_SHOW) {
		say(SAID_SHOW, "org.freedesktop.FileManager1.ShowItems: %s; opening the folder "
			"instead", why);
		if (SANDBOX && open_directory())
			return;
	} else {
		say(SAID_OPEN_DIR, "org.freedesktop.portal.OpenURI.OpenDirectory: %s", why);
	}
	xdg_open();
}

// Opens the folder dir in the file manager with its log file selected. The file
// manager is asked over the session bus; where none answers, the folder is opened by
// the portal in a sandbox, else by xdg-open. Returns at once; the rest happens as the
// answers come.
void
session_show_log(const char *dir, const char *file)
{
	snprintf(SHOW_DIR, sizeof SHOW_DIR, "%s", dir);
	snprintf(SHOW_PATH, sizeof SHOW_PATH, "%s/%s", dir, file);
	static_assert(sizeof SHOW_DIR >= sizeof g_logs, "a whole logs folder fits");
	char uri[4096];  // "file://" and 1199 bytes at three each
	static_assert(sizeof uri > 7 + 3 * (sizeof SHOW_PATH - 1), "any SHOW_PATH fits");
	if (BUSES[SESSION_BUS].up && file_uri(uri, sizeof uri, SHOW_PATH)) {
		DBusMessage *m = dbus_message_new_method_call("org.freedesktop.FileManager1",
			"/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems");
		const char *u = uri, *startup = "";
		DBusMessageIter it, arr;
		if (m) {
			dbus_message_iter_init_append(m, &it);
			(void)dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &arr);
			(void)dbus_message_iter_append_basic(&arr, DBUS_TYPE_STRING, &u);
			(void)dbus_message_iter_close_container(&it, &arr);
			(void)dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &startup);
			if (post(SESSION_BUS, m, CALL_SHOW))
				return;
		}
	}
	if (SANDBOX && open_directory())
		return;
	xdg_open();
}

// [SECTION] The hooks ---------------------------------------------------------------

// A build has started: the sleep lock is asked for, the dock shows its progress.
void
session_build_started()
{
	if (INHIBIT_ON) {
		LOCK.want = 1;
		if (LOCK.fd < 0 && !LOCK.handle[0] && !LOCK.asking)
			ask_lock(0);
	}
	if (NOTIFY_ON) {
		DOCK.on = 1;
		DOCK.fig = 0.0;
		dock_pump(now_ms());
	}
}

// The build has ended, its installer gone: the lock goes, the dock's progress hides,
// and an end on the ready or failure screen that the player did not see (the window
// has not the keyboard focus) is told: a notification, and the window wants attention.
// A cancelled build tells nothing.
void
session_build_ended()
{
	release_lock();
	dock_end();
	int ok = S.state == READY;
	if (S.cancelled || (!ok && S.state != FAILED) || !NOTIFY_ON || !WIN ||
		(SDL_GetWindowFlags(WIN) & SDL_WINDOW_INPUT_FOCUS))
		return;
	notify(ok);
	(void)SDL_FlashWindow(WIN, SDL_FLASH_UNTIL_FOCUSED);
}

// The game is about to be started (starting 1), or has been (0). Where the session has
// no bus (no address and no $XDG_RUNTIME_DIR/bus, or an address to be started anew), libdbus
// in the game would start a bus of its own, and that bus outlives the game by design: the
// launcher, the game's subreaper, would wait for it, hidden, for as long as the display
// lasts. The game gets the dead address meanwhile, as SDL did; a bus the session has is
// the game's as it was.
void
session_game(int starting)
{
	static char *player;  // the player's own entry, given back after the start
	static int hidden;
	if (!starting) {
		if (hidden)
			(void)(player ? putenv(player) : unsetenv(BUSES[SESSION_BUS].var));
		hidden = 0;
		return;
	}
	char found[2048];
	const char *addr = env_or(BUSES[SESSION_BUS].var, nullptr);  // empty: none, as libdbus has it
	if (addr ? !strstr(addr, "autolaunch:") :
		runtime_bus(found, sizeof found, env_or("XDG_RUNTIME_DIR", nullptr)))
		return;
	player = player_entry(BUSES[SESSION_BUS].var);
	hidden = putenv(DEAD_SESSION) == 0;
}

// One turn of the loop: what the buses have is read, calls past their limit fail, the
// dock's figure goes out when due, and a notification whose window has the focus again
// is withdrawn.
void
session_pump()
{
	for (int b = 0; b < 2; b++)
		if (BUSES[b].up)
			pump_bus(b);
	Uint32 now = now_ms();
	overdue(now);
	dock_pump(now);
	if (NOTE_ID && WIN && (SDL_GetWindowFlags(WIN) & SDL_WINDOW_INPUT_FOCUS))
		withdraw();
}

// How long the loop may sleep before session_pump() has work that no descriptor
// announces: a call's limit, a dock figure held back by its rate. -1: none.
int
session_wait_ms()
{
	Uint32 now = now_ms();
	long wait = -1;
	for (const Call &k : CALLS) {
		if (!k.serial || k.late || k.kind == CALL_HELLO)
			continue;
		Uint32 gone = now - k.sent_ms;
		long left = gone >= CALL_LIMIT_MS ? 0 : (long)(CALL_LIMIT_MS - gone);
		if (wait < 0 || left < wait)
			wait = left;
	}
	double fig = dock_figure();
	if (DOCK.on && BUSES[SESSION_BUS].up && DOCK.sent_vis && (int)(fig * 100) != DOCK.sent_pct) {
		Uint32 gone = now - DOCK.sent_ms;
		long left = gone >= DOCK_MS ? 0 : (long)(DOCK_MS - gone);
		if (wait < 0 || left < wait)
			wait = left;
	}
	return (int)wait;
}

// The launcher ends: the lock goes, the dock's progress hides, the notification is
// withdrawn, and what is still to be written is given a moment (never more than
// 200 ms) before the connections close.
void
session_end()
{
	memset(CALLS, 0, sizeof CALLS);  // no answer matters now, and no road after one is taken
	release_lock();
	dock_end();
	withdraw();
	Uint32 t0 = now_ms();
	for (int b = 0; b < 2; b++) {
		Bus *bus = &BUSES[b];
		int fd;
		while (bus->c && dbus_connection_has_messages_to_send(bus->c) &&
			dbus_connection_get_unix_fd(bus->c, &fd) && now_ms() - t0 < 200) {
			struct pollfd p = {fd, POLLOUT, 0};
			(void)poll(&p, 1, 20);
			if (!dbus_connection_read_write(bus->c, 0))
				break;
		}
		drop_bus(b);
	}
}
