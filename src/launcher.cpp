// launcher.cpp: the launcher's entry point and its story. main() chooses the language,
// opens the canvas, then either renders one screen into a BMP (screenshot mode) or
// begins (the paths, the claim, the status query) and runs the event loop until quit,
// handing each input to an action. To understand everything else, start reading main()
// at the bottom of this file.
//
// Sections: Globals, The state record, Start-up, Actions and input, Fullscreen, Frames,
// Event loop, Screenshot mode, The canvas, main.

#include "launcher.h"

#include <SDL_syswm.h>  // the display connection, for the wait on X11 (Xlib's names)

#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// [SECTION] Globals -----------------------------------------------------------------

// The record's start values, stated once: S starts at them, reset_state() puts them back.
static constexpr State
start_state()
{
	State s{};
	s.state = CHECKING;
	s.progress = -1.0;
	s.fd = -1;
	s.log = -1;
	s.check_fd = -1;
	return s;
}

State S = start_state();
SDL_Window *WIN;
SDL_Renderer *R;
int REPAINT = 1;

// [SECTION] The state record --------------------------------------------------------

void
reset_state()
{
	S = start_state();
}

const char *
env_or(const char *name, const char *fallback)
{
	const char *v = getenv(name);
	return v && *v ? v : fallback;
}

// Where a text cut to its first n bytes ends between two characters: n, or less where
// the cut goes through a UTF-8 character, which is then left out whole. s holds more
// than n bytes. Bytes that are no UTF-8 are cut where they are.
size_t
char_cut(const char *s, size_t n)
{
	size_t at = n;
	while (at > 0 && n - at < 3 && ((unsigned char)s[at] & 0xc0) == 0x80)
		at--;
	return at < n && (unsigned char)s[at] >= 0xc0 ? at : n;
}

int
failure(int kind, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(S.msg, sizeof S.msg, fmt, ap);
	va_end(ap);
	if (n >= (int)sizeof S.msg) {
		// Cut to the record: between two characters, never through one, and said.
		size_t at = char_cut(S.msg, sizeof S.msg - sizeof "\u2026");
		memcpy(S.msg + at, "\u2026", sizeof "\u2026");
	}
	int k = kind & ~NO_LOG;
	S.state = k == GAME_CRASHED ? CRASHED : FAILED;
	S.start_failed = k == START_FAILED;
	S.check_failed = k == CHECK_FAILED;
	S.logs = (k == BUILD_FAILED || k == GAME_CRASHED) && !(kind & NO_LOG);
	return 0;
}

// [SECTION] Start-up ----------------------------------------------------------------

// The launcher's start, and what "Try Again" on a failure screen that is no build's
// does: paths that fit, a home, the claim on the data folder, then the status query.
void
begin()
{
	S.start_failed = 0;
	S.check_failed = 0;
	if (!resolve_dirs() || !claim())
		return;
	S.state = CHECKING;
	start_status();
}

// [SECTION] Actions and input -------------------------------------------------------

// A close signal came (catch_close): the loop closes the window at its next turn.
static volatile sig_atomic_t CLOSING;

// The window is closed, by the player or by a close signal. During a build the window
// stays, showing the cancel, until the build has ended, and the loop ends then
// (S.closing); otherwise it returns 1, the loop's quit.
static int
close_window()
{
	if (S.state == WORKING) {
		cancel_build();
		S.closing = 1;
		return 0;
	}
	return 1;
}

int
act(unsigned action, int argc, char **argv)
{
	switch (action) {
	case ACT_PLAY:
		return !play(WIN, argc, argv);
	case ACT_RETRY:
		if (S.start_failed) {
			begin();
			return 0;
		}
		if (S.check_failed) {
			// The status query again, never a build: the game may be built already.
			S.check_failed = 0;
			S.state = CHECKING;
			start_status();
			return 0;
		}
		start_build();
		return 0;
	case ACT_BUILD:
		start_build();
		return 0;
	case ACT_CANCEL:
		cancel_build();
		return 0;
	case ACT_QUIT:
		return 1;
	default:
		return 0;
	}
}

// The focus order: the logs line of a failure screen, where there is one, then the bar
// from its first button to its last.
static void
focus_next()
{
	if (FOCUS == FOCUS_LOGS)
		FOCUS = NB > 0 ? 0 : FOCUS_LOGS;
	else if (FOCUS < NB - 1)
		FOCUS++;
}

static void
focus_prev()
{
	if (FOCUS > 0 && FOCUS < NB)
		FOCUS--;
	else if (FOCUS == 0 && has_logs_line())
		FOCUS = FOCUS_LOGS;
}

// Left and Right move the focus the way they point: on a mirrored bar the next button
// lies to the left.
static void
focus_toward(int right)
{
	if (right != RTL)
		focus_next();
	else
		focus_prev();
}

// Tab and Shift+Tab go round, as in every dialog: past the last button to the first
// (the logs line, where the screen shows one), and back from the first to the last. The
// arrows stop at the ends.
static void
focus_round(int back)
{
	if (NB <= 0)
		return;
	int logs = has_logs_line(), n = NB + logs;
	int at = FOCUS == FOCUS_LOGS ? 0 : FOCUS >= 0 && FOCUS < NB ? FOCUS + logs : -1;
	at = at < 0 ? (back ? n - 1 : 0) : (at + (back ? n - 1 : 1)) % n;
	FOCUS = logs && at == 0 ? FOCUS_LOGS : at - logs;
}

// The logs folder in the file manager, this screen's log chosen in it.
static void
show_logs()
{
	if (has_logs_line())
		session_show_log(g_logs, S.state == CRASHED ? "bkf.log" : "install.log");
}

// The failure's message and the logs folder's path, as plain text on the clipboard, for
// a player to paste where someone can help.
static void
copy_failure()
{
	if (S.state != FAILED && S.state != CRASHED)
		return;
	char clip[sizeof S.msg + sizeof g_logs + 2];
	static_assert(sizeof S.msg == 512 && sizeof g_logs == 1100, "%.511s and %.1099s");
	if (has_logs_line())
		snprintf(clip, sizeof clip, "%.511s\n%.1099s\n", S.msg, g_logs);
	else
		snprintf(clip, sizeof clip, "%.511s\n", S.msg);
	if (SDL_SetClipboardText(clip) != 0)
		fprintf(stderr, "launcher: the clipboard cannot be set: %s\n", SDL_GetError());
}

static int
activate(int argc, char **argv)
{
	if (FOCUS == FOCUS_LOGS) {
		show_logs();
		return 0;
	}
	if (FOCUS < 0 || FOCUS >= NB)
		return 0;
	return act((unsigned)B[FOCUS].action, argc, argv);
}

// The window is settling after a change of its place or size, or the pointer's entry:
// through Xwayland the compositor reports where the pointer now lies as a real motion,
// late, and later still on a busy machine. So motion within SETTLE_MS of the change,
// and the first that moves at all after it, chooses nothing; a player's move is many
// motions and loses only its first. The events' own times count, not the clock.
static constexpr Uint32 SETTLE_MS = 150;
static Uint32 GEOMETRY_MS;  // the time of the window's last change of place or size
static int GEOMETRY_SEEN;   // whether there was one
static int REBASE;          // nothing has moved since a change or an entry

static void
geometry_changed(Uint32 at)
{
	GEOMETRY_MS = at;
	GEOMETRY_SEEN = 1;
	REBASE = 1;
}

// Whether a motion that moves, at the time at, is where the pointer lies rather than a
// move of the player's.
static int
settling(Uint32 at)
{
	int first = REBASE;
	REBASE = 0;
	return first || (GEOMETRY_SEEN && at - GEOMETRY_MS < SETTLE_MS);
}

// A held key repeats: the repeats move the focus like presses, but never activate,
// cancel or quit, so that holding Return starts one build and holding Escape cancels
// it without ending the launcher. F11 and Alt+Return (either Return) switch the window
// between fullscreen and windowed; Ctrl+C copies a failure screen's words.
static int
key(const SDL_KeyboardEvent *k, int argc, char **argv)
{
	int repeat = k->repeat != 0;
	switch (k->keysym.sym) {
	case SDLK_TAB:
		focus_round((k->keysym.mod & KMOD_SHIFT) != 0);
		return 0;
	case SDLK_DOWN:
		focus_next();
		return 0;
	case SDLK_UP:
		focus_prev();
		return 0;
	case SDLK_RIGHT:
	case SDLK_LEFT:
		focus_toward(k->keysym.sym == SDLK_RIGHT);
		return 0;
	case SDLK_RETURN:
	case SDLK_KP_ENTER:
		if (k->keysym.mod & KMOD_ALT) {
			if (!repeat) {
				geometry_changed(k->timestamp);
				toggle_fullscreen();
			}
			return 0;
		}
		return repeat ? 0 : activate(argc, argv);
	case SDLK_F11:
		if (!repeat) {
			geometry_changed(k->timestamp);
			toggle_fullscreen();
		}
		return 0;
	case SDLK_SPACE:
		return repeat ? 0 : activate(argc, argv);
	case SDLK_c:
		if (!repeat && (k->keysym.mod & KMOD_CTRL))
			copy_failure();
		return 0;
	case SDLK_ESCAPE:
		if (repeat)
			return 0;
		if (S.state != WORKING)
			return 1;
		cancel_build();
		return 0;
	default:
		return 0;
	}
}

static int
pad(Uint8 button, int argc, char **argv)
{
	switch (button) {
	case SDL_CONTROLLER_BUTTON_A:
	case SDL_CONTROLLER_BUTTON_START:
		return activate(argc, argv);
	case SDL_CONTROLLER_BUTTON_B:
		if (S.state == WORKING)
			cancel_build();
		return 0;
	case SDL_CONTROLLER_BUTTON_BACK:
		copy_failure();
		return 0;
	case SDL_CONTROLLER_BUTTON_DPAD_UP:
		focus_prev();
		return 0;
	case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
		focus_next();
		return 0;
	case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
	case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
		focus_toward(button == SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
		return 0;
	default:
		return 0;
	}
}

// The controllers the launcher has opened, and for each the descriptor of its device,
// opened only to wake the loop's wait when it has input (-1: none, the loop looks every
// PAD_MS while it is attached). Each handle is kept open for the whole run.
struct Pad {
	int used;           // 0: a free slot
	SDL_JoystickID id;
	int fd;
};
static Pad PADS[8];    // more controllers than players at one screen
static int PADS_OVER;  // controllers attached beyond those: looked at every PAD_MS

static Pad *
find_pad(SDL_JoystickID id)
{
	Pad *p = PADS;
	while (p < PADS + sizeof PADS / sizeof PADS[0] && !(p->used && p->id == id))
		p++;
	return p < PADS + sizeof PADS / sizeof PADS[0] ? p : nullptr;
}

static void
pad_added(int index)
{
	SDL_GameController *gc = SDL_GameControllerOpen(index);
	if (!gc)
		return;
	SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gc));
	if (find_pad(id))
		return;  // an added event for a controller opened before
	for (Pad &p : PADS) {
		if (p.used)
			continue;
		const char *path = SDL_GameControllerPath(gc);
		p.used = 1;
		p.id = id;
		p.fd = path && path[0] == '/' ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
		return;
	}
	PADS_OVER++;
}

static void
pad_removed(SDL_JoystickID id)
{
	Pad *p = find_pad(id);
	if (!p) {
		PADS_OVER -= PADS_OVER > 0;
		return;
	}
	if (p->fd >= 0)
		(void)close(p->fd);
	*p = {0, 0, -1};
}

// Handles one event; returns non-zero when the launcher is to end after this turn.
int
handle_event(const SDL_Event *e, int argc, char **argv)
{
	int i;

	switch (e->type) {
	case SDL_QUIT:
		return close_window();
	case SDL_KEYDOWN:
		return key(&e->key, argc, argv);
	case SDL_MOUSEMOTION:
		// Only the player's motion chooses. The motion that comes with the window
		// appearing, resizing or going fullscreen under a pointer at rest moves nothing:
		// its relative motion is none, or it comes while the window is settling.
		if ((e->motion.xrel == 0 && e->motion.yrel == 0) || settling(e->motion.timestamp))
			return 0;
		i = hit(e->motion.x, e->motion.y);
		if (i >= 0)
			FOCUS = i;
		else if (has_logs_line() && on_logs(e->motion.x, e->motion.y))
			FOCUS = FOCUS_LOGS;
		return 0;
	case SDL_MOUSEBUTTONUP:
		if (e->button.button != SDL_BUTTON_LEFT)
			return 0;
		i = hit(e->button.x, e->button.y);
		if (i < 0 && has_logs_line() && on_logs(e->button.x, e->button.y)) {
			FOCUS = FOCUS_LOGS;
			show_logs();
			return 0;
		}
		if (i < 0)
			return 0;
		FOCUS = i;
		return act((unsigned)B[i].action, argc, argv);
	case SDL_CONTROLLERBUTTONDOWN:
		return pad(e->cbutton.button, argc, argv);
	case SDL_CONTROLLERDEVICEADDED:
		pad_added(e->cdevice.which);
		return 0;
	case SDL_CONTROLLERDEVICEREMOVED:
		pad_removed(e->cdevice.which);
		return 0;
	case SDL_WINDOWEVENT:
		// A change of place or size starts the settling; what changes the picture's
		// pixels or may have lost them repaints.
		switch (e->window.event) {
		case SDL_WINDOWEVENT_MOVED:
		case SDL_WINDOWEVENT_RESIZED:
			geometry_changed(e->window.timestamp);
			return 0;
		case SDL_WINDOWEVENT_SHOWN:
		case SDL_WINDOWEVENT_RESTORED:
		case SDL_WINDOWEVENT_MAXIMIZED:
		case SDL_WINDOWEVENT_SIZE_CHANGED:
			geometry_changed(e->window.timestamp);
			REPAINT = 1;
			return 0;
		case SDL_WINDOWEVENT_EXPOSED:
		case SDL_WINDOWEVENT_DISPLAY_CHANGED:
			REPAINT = 1;
			return 0;
		case SDL_WINDOWEVENT_ENTER:
			REBASE = 1;
			return 0;
		default:
			return 0;
		}
	case SDL_RENDER_TARGETS_RESET:
	case SDL_RENDER_DEVICE_RESET:
		REPAINT = 1;
		return 0;
	default:
		return 0;
	}
}

// [SECTION] Fullscreen --------------------------------------------------------------

// Whether the window starts fullscreen: BKF_FULLSCREEN=1 (or 0 for a window), else
// under a game-mode compositor, which shows one program at a time.
int
want_fullscreen()
{
	const char *v = env_or("BKF_FULLSCREEN", nullptr);
	if (v && (!strcmp(v, "1") || !strcmp(v, "0")))
		return v[0] == '1';
	if (v)
		fprintf(stderr, "launcher: BKF_FULLSCREEN \"%s\" is not 1 or 0; ignored\n", v);
	const char *desk = env_or("XDG_CURRENT_DESKTOP", "");
	for (const char *p = desk; *p;) {
		size_t n = strcspn(p, ":");
		if (n == 9 && !strncasecmp(p, "gamescope", 9))
			return 1;
		p += n + (p[n] == ':');
	}
	return 0;
}

// Back from fullscreen the window gets the size it had before. A window manager does
// that itself; without one SDL would go on believing the window as large as the screen.
void
toggle_fullscreen()
{
	static int w = 960, h = 600;  // the window's size before it went fullscreen
	if (SDL_GetWindowFlags(WIN) & SDL_WINDOW_FULLSCREEN) {
		(void)SDL_SetWindowFullscreen(WIN, 0);
		SDL_SetWindowSize(WIN, w, h);
	} else {
		SDL_GetWindowSize(WIN, &w, &h);
		(void)SDL_SetWindowFullscreen(WIN, SDL_WINDOW_FULLSCREEN_DESKTOP);
	}
	REPAINT = 1;
}

// [SECTION] Frames ------------------------------------------------------------------

// Everything a frame shows, drawn from the state record and the clock. A turn whose
// picture is that of the last frame neither paints nor presents; one that paints still
// paints the whole canvas.
struct Shown {
	int32_t state, focus, nb, needs_disc, start_failed, check_failed, logs, rebuild, cancelled,
		step, steps, fill, sweep_from, sweep_to;
	Uint32 clock_s;
	char step_label[sizeof S.step_label], last_line[sizeof S.last_line], msg[sizeof S.msg],
		why[sizeof S.game_log_why];
};
static Shown LAST, NEXT;  // the last frame's picture; this turn's, as frame_needed saw it
static Uint32 LAST_MS;     // when the last frame was drawn
static constexpr Uint32 SWEEP_MS = 50;  // the sweep alone is drawn anew this often

static void
shown(Shown *v)
{
	memset(v, 0, sizeof *v);
	v->state = S.state;
	v->focus = FOCUS;
	v->nb = NB;
	v->needs_disc = S.needs_disc;
	v->start_failed = S.start_failed;
	v->check_failed = S.check_failed;
	v->logs = S.logs;
	v->rebuild = S.rebuild;
	if (S.state == WORKING) {
		v->cancelled = S.cancelled;
		v->step = S.step;
		v->steps = S.steps;
		v->clock_s = (working_ticks() - S.started_ms) / 1000;
		if (S.progress >= 0)
			v->fill = fill_width(S.progress);
		else
			sweep(working_ticks(), &v->sweep_from, &v->sweep_to);
		memcpy(v->step_label, S.step_label, sizeof v->step_label);
		memcpy(v->last_line, S.last_line, sizeof v->last_line);
	}
	if (S.state == FAILED || S.state == CRASHED) {
		memcpy(v->msg, S.msg, sizeof v->msg);
		memcpy(v->why, S.game_log_why, sizeof v->why);
	}
}

// Whether this turn's picture differs from the last frame's, or the window lost it.
// The sweep moves a pixel every 4 ms; alone, it makes a frame every SWEEP_MS, however
// many turns (pointer motion, output) come between. The picture is taken now, before
// the frame is drawn, so that a second of the clock that turns during the drawing is
// not taken for drawn.
int
frame_needed()
{
	shown(&NEXT);
	if (REPAINT)
		return 1;
	Shown still = NEXT;
	still.sweep_from = LAST.sweep_from;
	still.sweep_to = LAST.sweep_to;
	if (memcmp(&still, &LAST, sizeof still) != 0)
		return 1;
	return memcmp(&NEXT, &LAST, sizeof NEXT) != 0 && SDL_GetTicks() - LAST_MS >= SWEEP_MS;
}

// Remembers what the frame just drawn shows: the picture that frame_needed() saw, with
// the button bar and the focus as drawing declared and clamped them.
void
frame_drawn()
{
	LAST = NEXT;
	LAST.focus = FOCUS;
	LAST.nb = NB;
	LAST_MS = SDL_GetTicks();
	REPAINT = 0;
}

// [SECTION] Event loop --------------------------------------------------------------

static constexpr Uint32 FLOW_MS = 100;       // output this recent: more is on its way
static constexpr int FLOW_WAIT_MS = 10;      // then a turn waits on the pipe at most this
static constexpr Uint32 FLOW_FRAME_MS = 33;  // and frames come at most this often
// Output that comes slower than a quarter of the pipe in TRICKLE_WAIT_MS is left to
// gather for that long: a line-by-line writer's lines are then read some hundreds of
// times a second instead of tens of thousands, and the pipe (1 MiB) never fills.
static constexpr int TRICKLE_WAIT_MS = 4;
static constexpr double TRICKLE_RATE = (1 << 20) / 4.0 / (TRICKLE_WAIT_MS * 1000.0);  // B/µs

static double
now_us()
{
	struct timespec ts;
	(void)clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

// The X11 display connection's descriptor, -1 on any other video driver.
static int XFD = -1;
static constexpr int PAD_MS = 16;  // a controller whose device cannot be watched: a look this often
static constexpr int REST_LOOK_MS = 1000;  // no way to hear of a new controller: a look this often
// A new controller, heard of as SDL hears of it: udev's announcement of a device on the
// kernel's netlink socket (what SDL's udev monitor reads), and /dev/input's entries
// changing (what SDL reads where it does without udev). Only their waking counts: what
// they say is read and dropped, and SDL's pumping after the wake finds the device.
static int UEVENT_FD = -1, INPUT_FD = -1;

static void
find_display_fd()
{
	SDL_SysWMinfo info;
	SDL_VERSION(&info.version);
	if (SDL_GetWindowWMInfo(WIN, &info) && info.subsystem == SDL_SYSWM_X11)
		XFD = ConnectionNumber(info.info.x11.display);
	UEVENT_FD = socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
		NETLINK_KOBJECT_UEVENT);
	if (UEVENT_FD >= 0) {
		struct sockaddr_nl a = {};
		a.nl_family = AF_NETLINK;
		a.nl_groups = 2;  // udev's own announcements, made once the device is ready
		if (bind(UEVENT_FD, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
			(void)close(UEVENT_FD);
			UEVENT_FD = -1;
		}
	}
	INPUT_FD = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if (INPUT_FD >= 0 && inotify_add_watch(INPUT_FD, "/dev/input",
		IN_CREATE | IN_DELETE | IN_MOVE | IN_ATTRIB) < 0) {
		(void)close(INPUT_FD);
		INPUT_FD = -1;
	}
}

// Reads a woken descriptor dry; what it held is of no use beyond the wake.
static void
drain(int fd)
{
	char buf[4096];
	ssize_t got;
	do
		got = read(fd, buf, sizeof buf);
	while (got > 0);
}

// Waits for an event for at most ms (-1: until one comes). On X11 the wait is on the
// display connection: SDL's own wait wakes itself through a second connection, which
// is an X error (exit status 1 at SDL's close) once the window is gone. A controller's
// input and a new controller wake it too; a controller whose device cannot be watched
// is looked at every PAD_MS (SDL's own wait would look every millisecond).
static int
wait_sdl(SDL_Event *e, int ms)
{
	int blind = PADS_OVER, pads = PADS_OVER;
	for (const Pad &c : PADS) {
		pads += c.used;
		blind += c.used && c.fd < 0;
	}
	if (XFD < 0 && !pads)
		return SDL_WaitEventTimeout(e, ms < 0 ? 250 : ms);  // Wayland: bus answers need a look
	// Events are read once more before the sleep. A frame presented since the turn's
	// handling may have read some into the library, where the socket no longer shows
	// them; and what the turn asked of the server after that (a flash, a raise, the
	// clipboard) may still lie in the library's buffer, unsent, which the reading sends.
	// The close signals are held back from that look to the sleep's start, and one
	// that came since the loop last looked (while it drew a frame, say) ends the wait
	// before it begins: else the close would wait for the next event.
	sigset_t quits, mask;
	(void)sigemptyset(&quits);
	(void)sigaddset(&quits, SIGTERM);
	(void)sigaddset(&quits, SIGINT);
	(void)sigaddset(&quits, SIGHUP);
	(void)sigprocmask(SIG_BLOCK, &quits, &mask);
	if (CLOSING || SDL_PollEvent(e)) {
		(void)sigprocmask(SIG_SETMASK, &mask, nullptr);
		return !CLOSING;
	}
	struct pollfd p[1 + 2 + 2 + sizeof PADS / sizeof PADS[0]] = {};
	int n = 0;
	if (XFD >= 0)
		p[n++] = {XFD, POLLIN, 0};
	n += session_fds(p + n, 2);  // an answer or a signal from the desktop wakes it too
	int first = n;
	const int watch[] = {UEVENT_FD, INPUT_FD};
	for (int fd : watch)
		if (fd >= 0)
			p[n++] = {fd, POLLIN, 0};
	if (first == n && (ms < 0 || ms > REST_LOOK_MS))
		ms = REST_LOOK_MS;
	for (const Pad &c : PADS)
		if (c.used && c.fd >= 0)
			p[n++] = {c.fd, POLLIN, 0};
	// Without the display's descriptor (Wayland) only a look shows the window's events.
	if ((blind || XFD < 0) && (ms < 0 || ms > PAD_MS))
		ms = PAD_MS;
	// An interruption (a SIGTERM) is a turn like a timeout.
	struct timespec limit = {ms / 1000, (long)(ms % 1000) * 1000000L};
	(void)ppoll(p, (nfds_t)n, ms < 0 ? nullptr : &limit, &mask);
	(void)sigprocmask(SIG_SETMASK, &mask, nullptr);
	for (int i = first; i < n; i++) {
		if (p[i].revents & POLLIN)
			drain(p[i].fd);
		if (!(p[i].revents & (POLLERR | POLLHUP | POLLNVAL)))
			continue;
		for (Pad &c : PADS)  // a controller pulled out: looked at until SDL says so
			if (c.used && c.fd == p[i].fd) {
				(void)close(c.fd);
				c.fd = -1;
			}
	}
	return SDL_PollEvent(e);
}

// Whether nothing runs beside the loop that needs it to look: no status query, no build
// (nor its installer after an @error line), no pipe.
static int
at_rest()
{
	return S.pid <= 0 && S.check_pid <= 0 && S.fd < 0 && S.check_fd < 0;
}

// Waits for the turn's first event. While the installer's output flows fast (rate, in
// bytes a microsecond), the wait is on the pipe, briefly, so that the installer never
// waits on a full pipe while the loop sleeps; while it trickles, on events for a few
// ms; otherwise on events, while a check or a build runs until the next 50 ms step
// from the last frame (the sweep's steps, 20 a second), for 250 ms while a failed
// build's installer still runs, and else until something happens.
static int
wait_event(SDL_Event *e, int flowing, double rate, Uint32 frame_ms)
{
	if (flowing && rate >= TRICKLE_RATE) {
		struct pollfd p = {S.fd, POLLIN, 0};
		(void)poll(&p, 1, FLOW_WAIT_MS);
		return SDL_PollEvent(e);
	}
	if (flowing)
		return wait_sdl(e, TRICKLE_WAIT_MS);
	if (S.state == WORKING || S.state == CHECKING)
		return wait_sdl(e, (int)(SWEEP_MS - (SDL_GetTicks() - frame_ms) % SWEEP_MS));
	// Nothing moves on these screens: at rest the wait lasts until something happens,
	// or until a call to the desktop is due an end or the dock a held-back figure.
	int ms = at_rest() ? -1 : 250;
	int bus = session_wait_ms();
	if (bus >= 0 && (ms < 0 || bus < ms))
		ms = bus;
	return wait_sdl(e, ms);
}

void
loop(int argc, char **argv)
{
	Uint32 output_ms = 0, frame_ms = 0;
	int flowing = 0;
	double rate = 0, turn_us = now_us();
	find_display_fd();

	for (int quit = 0; !quit;) {
		SDL_Event e;
		if (wait_event(&e, flowing, rate, frame_ms)) {
			quit = handle_event(&e, argc, argv);
			while (!quit && SDL_PollEvent(&e))
				quit = handle_event(&e, argc, argv);
		}
		if (CLOSING && !quit) {
			CLOSING = 0;
			quit = close_window();
		}
		int before = S.state;
		int got = pump_build();
		(void)pump_status();
		session_pump();
		if (S.closing && S.pid <= 0)
			break;  // the build the window was closed on has ended
		double t = now_us();
		rate = got / (t - turn_us > 1 ? t - turn_us : 1);
		turn_us = t;
		if (S.state != before)
			FOCUS = NO_FOCUS;
		Uint32 now = SDL_GetTicks();
		if (got && S.fd >= 0)
			output_ms = now;
		flowing = S.fd >= 0 && now - output_ms < FLOW_MS;
		// A flood of output is shown at a bounded rate; the last picture of it comes
		// once the flow stops.
		if (frame_needed() && (!flowing || now - frame_ms >= FLOW_FRAME_MS)) {
			fit_text();
			draw();
			SDL_RenderPresent(R);
			frame_drawn();
			frame_ms = now;
		}
	}
}

// [SECTION] Screenshot mode ---------------------------------------------------------

// The sample content of a screen, in place of whatever the state record held (a path
// that did not fit at start-up, say, would otherwise give every picture the plain title).
void
sample(const char *word)
{
	reset_state();
	S.needs_disc = 1;
	if (!strcmp(word, "setup")) {
		S.state = SETUP;
	} else if (!strcmp(word, "update")) {
		S.state = UPDATE;
		S.needs_disc = 0;
	} else if (!strcmp(word, "working")) {
		S.state = WORKING;
		S.step = 7;
		S.steps = 7;
		S.progress = 0.42;
		snprintf(S.step_label, sizeof S.step_label, "%s", "Compiling");
		S.started_ms = SDL_GetTicks() - 754000u;
		snprintf(S.last_line, sizeof S.last_line, "%s",
			"[37/89] Building C object CMakeFiles/bkf_obj.dir/recomp_0036.c.o");
	} else if (!strcmp(word, "failed")) {
		(void)failure(BUILD_FAILED, "%s", "The disc image did not download: the server could not be "
			"reached.");
	} else if (!strcmp(word, "crashed")) {
		(void)failure(GAME_CRASHED, "%s", tr("The game stopped unexpectedly."));
	} else {
		S.state = READY;
	}
}

// BKF_LAUNCHER_SCALE: a screenshot at an integer scale, 1 to 4, as a window of that
// many times 960x600 shows it. Anything else is 1, with a warning.
int
shot_scale(const char *value)
{
	if (!value)
		return 1;
	if (value[0] >= '1' && value[0] <= '4' && !value[1])
		return value[0] - '0';
	fprintf(stderr, "launcher: BKF_LAUNCHER_SCALE \"%s\" is not 1, 2, 3 or 4; 1 is taken\n",
		value);
	return 1;
}

// Writes the picture as a 32-bit BMP in one pass from front to back, so that the path
// may name a pipe (or /dev/stdout), which cannot seek back to fill in a header. The
// rows go bottom up; ARGB8888 words lie in memory as the B, G, R, A bytes BMP wants.
static int
write_bmp(FILE *f, const SDL_Surface *s)
{
	Uint32 row = (Uint32)s->w * 4, size = row * (Uint32)s->h;
	// The header's fields that are not zero, little-endian: where, the value, its bytes.
	const struct {
		int at;
		Uint32 value;
		int bytes;
	} fields[] = {
		{2, 54 + size, 4},     // file size
		{10, 54, 4},           // where the pixels start
		{14, 40, 4},           // the info header's size
		{18, (Uint32)s->w, 4},
		{22, (Uint32)s->h, 4},
		{26, 1, 2},            // planes
		{28, 32, 2},           // bits a pixel; no compression
		{34, size, 4},
		{38, 2835, 4},         // 72 dots an inch, in dots a metre
		{42, 2835, 4},
	};
	unsigned char head[54] = {'B', 'M'};
	for (const auto &field : fields)
		for (int i = 0; i < field.bytes; i++)
			head[field.at + i] = (unsigned char)(field.value >> (8 * i));
	int ok = fwrite(head, 1, sizeof head, f) == sizeof head;
	for (int y = s->h - 1; ok && y >= 0; y--)
		ok = fwrite(static_cast<const char *>(s->pixels) + (size_t)y * (size_t)s->pitch, 1, row,
			f) == row;
	return ok;
}

// Renders the chosen screen into the BMP at path. Returns the exit status. A file that
// could not be written completely is removed, so that a failed run leaves nothing.
int
screenshot(const char *path)
{
	sample(env_or("BKF_LAUNCHER_STATE", ""));
	FOCUS = NO_FOCUS;
	fit_text();
	draw();

	int w = 960, h = 600;
	(void)SDL_GetRendererOutputSize(R, &w, &h);
	SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
	if (!s) {
		fprintf(stderr, "launcher: %s\n", SDL_GetError());
		return 1;
	}
	if (SDL_RenderReadPixels(R, nullptr, SDL_PIXELFORMAT_ARGB8888, s->pixels, s->pitch) != 0) {
		fprintf(stderr, "launcher: %s\n", SDL_GetError());
		SDL_FreeSurface(s);
		return 1;
	}
	FILE *out = fopen(path, "wb");
	if (!out) {
		fprintf(stderr, "launcher: cannot write %s: %s\n", path, strerror(errno));
		SDL_FreeSurface(s);
		return 1;
	}
	// A write that fails only when the stream is flushed at its close must not pass for
	// a saved picture.
	int ok = write_bmp(out, s);
	ok = fclose(out) == 0 && ok;
	SDL_FreeSurface(s);
	if (!ok) {
		fprintf(stderr, "launcher: cannot write %s\n", path);
		// Only the partial picture goes: a device such as /dev/full, or a link that
		// led to it, is not the run's to delete.
		struct stat st;
		if (lstat(path, &st) == 0 && S_ISREG(st.st_mode))
			(void)remove(path);
		return 1;
	}
	return 0;
}

// [SECTION] The canvas ---------------------------------------------------------------

#ifdef BKF_ICON
#include "icon.h"  // ICON: the 64x64 icon's pixels, RGBA bytes, made from data/icons/64
#endif

// The window's icon for desktops that draw one from the window (X11 docks and
// switchers); Wayland's come from the desktop entry the app id names.
static void
set_icon()
{
#ifdef BKF_ICON
	SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<unsigned char *>(ICON), 64,
		64, 32, 64 * 4, SDL_PIXELFORMAT_RGBA32);
	if (!s)
		return;  // a window without an icon is still the launcher
	SDL_SetWindowIcon(WIN, s);
	SDL_FreeSurface(s);
#endif
}

// Starts SDL and SDL2_ttf. For a window: X11 where both it and Wayland are there (SDL
// 2.26's Wayland backend dies when a seat or a keyboard appears after the start), and
// the window's X11 class and Wayland app id naming the desktop entry. SDL reads those
// from the environment as it starts, and the game must not inherit them: an empty one
// counts as unset and is put back as it was.
static int
start_sdl(int window)
{
	static const char *const CLASS[] = {"SDL_VIDEO_X11_WMCLASS", "SDL_VIDEO_WAYLAND_WMCLASS"};
	int ours[2] = {0, 0}, empty[2] = {0, 0};
	if (window) {
		(void)SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
		if (!env_or("SDL_VIDEODRIVER", nullptr) && env_or("DISPLAY", nullptr) &&
			env_or("WAYLAND_DISPLAY", nullptr))
			(void)SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_DEFAULT);
		for (int i = 0; i < 2; i++) {
			const char *v = getenv(CLASS[i]);
			empty[i] = v && !v[0];
			if (!v || !v[0])
				ours[i] = setenv(CLASS[i], APP_ID, 1) == 0;
		}
	} else if (!env_or("SDL_VIDEODRIVER", nullptr)) {
		(void)SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_OVERRIDE);
	}
	int up = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0 && TTF_Init() == 0;
	for (int i = 0; i < 2; i++)
		if (ours[i])
			(void)(empty[i] ? setenv(CLASS[i], "", 1) : unsetenv(CLASS[i]));
	return up;
}

// The hints a window on a display needs once SDL has chosen its driver. Returns 0 when
// SDL fell back to a driver that shows nothing: a launcher no one can see would hold
// the data folder's claim for ever.
static int
display_hints()
{
	const char *driver = SDL_GetCurrentVideoDriver();
	if (!env_or("SDL_VIDEODRIVER", nullptr) && driver &&
		(!strcmp(driver, "offscreen") || !strcmp(driver, "dummy"))) {
		SDL_SetError("no display to show the window on: DISPLAY and WAYLAND_DISPLAY name "
			"none that can be opened");
		return 0;
	}
	// On X11 the software renderer draws straight onto the window's surface: GL only to
	// present a picture drawn in software costs some 90 MiB and five threads. Wayland's
	// backend has no surface of its own, so there the accelerated renderer stays. The
	// player's own SDL_RENDER_DRIVER or SDL_FRAMEBUFFER_ACCELERATION wins.
	if (driver && !strcmp(driver, "x11")) {
		(void)SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
		(void)SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
	}
	// The player's smallest move counts at every scale: the renderer would divide the
	// relative motion by its scale and cut it, and a pixel's move at 2x would come as none.
	(void)SDL_SetHintWithPriority(SDL_HINT_MOUSE_RELATIVE_SCALING, "0", SDL_HINT_DEFAULT);
	return 1;
}

// Opens SDL, a window of scale times 960x600, its renderer (logical size 960x600, alpha
// blending) and the fonts. CANVAS_WINDOW: the player's window on a display, with vsync
// or else software, and its icon. Otherwise the screenshot mode's, the tests' and the
// benchmarks' canvas: a hidden window on the software renderer (SDL's dummy driver
// unless SDL_VIDEODRIVER names another), the same pixels. Returns 0 with SDL's error.
int
canvas(int scale, unsigned flags)
{
	int window = (flags & CANVAS_WINDOW) != 0;
	if (!start_sdl(window) || (window && !display_hints()))
		return 0;
	Uint32 wf = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
	if (!window)
		wf |= SDL_WINDOW_HIDDEN;
	else if (want_fullscreen())
		wf |= SDL_WINDOW_FULLSCREEN_DESKTOP;
	WIN = SDL_CreateWindow("Brackenfold", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
		960 * scale, 600 * scale, wf);
	if (!WIN)
		return 0;
	R = SDL_CreateRenderer(WIN, -1, window ? SDL_RENDERER_PRESENTVSYNC : SDL_RENDERER_SOFTWARE);
	if (!R && window)
		R = SDL_CreateRenderer(WIN, -1, SDL_RENDERER_SOFTWARE);
	if (!R)
		return 0;
	if (window)
		set_icon();  // after the renderer, which may have made the window anew
	(void)SDL_RenderSetLogicalSize(R, 960, 600);
	(void)SDL_SetRenderDrawBlendMode(R, SDL_BLENDMODE_BLEND);
	load_fonts();
	return 1;
}

// [SECTION] main --------------------------------------------------------------------

#ifndef BKF_NO_MAIN
// Standard input, output or error that the launcher was started without get /dev/null
// in their place before anything is opened: otherwise the display connection, a font
// or install.log would take their numbers, "launcher: " lines would go into it, and a
// child would get it as its standard input.
static void
open_std_fds()
{
	for (int fd = 0; fd <= 2; fd++)
		if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd)
			return;
}

static int
fail()
{
	fprintf(stderr, "launcher: %s\n", SDL_GetError());
	return 1;
}

// The signal state that whatever started the launcher left it: no signal blocked, and
// every one at its default, which an ignored SIGCHLD (the kernel would reap every child
// before the launcher could read how it ended), SIGTERM (a launcher only SIGKILL could
// end) or SIGHUP must not be. Then the launcher's own: SIGPIPE ignored, so that a write
// into a pipe whose reader has gone fails instead; SIGXFSZ ignored, so that a log
// written past an inherited file-size limit fails with EFBIG, said as an incomplete
// log. Children get it all back at the defaults but SIGPIPE (child_signals).
static void
reset_signals()
{
	struct sigaction dfl = {};
	dfl.sa_handler = SIG_DFL;
	for (int sig = 1; sig < NSIG; sig++)
		if (sig != SIGKILL && sig != SIGSTOP)
			(void)sigaction(sig, &dfl, nullptr);  // the C library's own refuse: no matter
	sigset_t none;
	(void)sigemptyset(&none);
	(void)sigprocmask(SIG_SETMASK, &none, nullptr);
	(void)signal(SIGPIPE, SIG_IGN);
	(void)signal(SIGXFSZ, SIG_IGN);
}

// The close signals' handler (catch_close): the loop sees CLOSING at its next turn.
static void
on_close(int)
{
	CLOSING = 1;
}

// SIGTERM, SIGINT and SIGHUP (a session's end, a terminal's Ctrl+C or its closing) are
// a close of the window. Each wait of the loop is a poll that the signal interrupts, or
// at most 250 ms. The media library's own handlers, which do the same for two of them,
// are not wanted beside these.
static void
catch_close()
{
	(void)SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
	struct sigaction sa = {};
	sa.sa_handler = on_close;
	sa.sa_flags = SA_RESTART;
	(void)sigfillset(&sa.sa_mask);
	(void)sigaction(SIGTERM, &sa, nullptr);
	(void)sigaction(SIGINT, &sa, nullptr);
	(void)sigaction(SIGHUP, &sa, nullptr);
}

int
main(int argc, char **argv)
{
	reset_signals();
	open_std_fds();
	(void)choose_language();
	const char *limits = env_or("BKF_LIMITS", nullptr);
	if (limits && !read_limits(limits))
		fprintf(stderr, "launcher: BKF_LIMITS \"%s\" is not \"status=S,grace=S,bus=S\"; "
			"ignored\n", limits);

	// A screenshot needs no display: the canvas is SDL's dummy driver unless told otherwise.
	const char *shot = getenv("BKF_LAUNCHER_SHOT");
	if (shot) {
		if (!canvas(shot_scale(env_or("BKF_LAUNCHER_SCALE", nullptr))))
			return fail();
		(void)resolve_dirs();  // the logs line of the failure screens
		return screenshot(shot);
	}

	catch_close();
	session_start();  // each bus answers within half a second, or SDL never sees it
	int up = canvas(1, CANVAS_WINDOW);
	session_sdl_started();
	if (!up)
		return fail();
	begin();
	fit_text();
	draw();
	SDL_RenderPresent(R);
	FOCUS = NO_FOCUS;  // the first real screen focuses its rightmost button
	REPAINT = 1;
	loop(argc, argv);

	end_build();
	session_end();
	TTF_Quit();
	SDL_Quit();
	return 0;
}
#endif
