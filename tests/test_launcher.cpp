// test_launcher.cpp: the main loop and its input. handle_event() with synthesized events
// for the key, mouse and controller tables, the pointer's settling, act()'s result
// table, the event loop with a batch of queued events, frames drawn only when the
// picture changes, fullscreen, and a virtual game controller driving focus and actions.
// The button bar is the one draw() declares on the dummy renderer.

#include "fakes.h"
#include "support.h"

#include <dlfcn.h>

namespace {
extern Uint32 PRESENTS;
}

// Counts the frames presented, then hands on to SDL's own.
extern "C" void
SDL_RenderPresent(SDL_Renderer *r)
{
	using Present = void (*)(SDL_Renderer *);
	static Present real = (Present)dlsym(RTLD_NEXT, "SDL_RenderPresent");
	PRESENTS++;
	real(r);
}

namespace {

class Input : public ::testing::Test {
protected:
	std::string dir, runs;

	void SetUp() override
	{
		bkf::canvas_up();
		launcher_reset();
		dir = temp_dir("input");
		runs = dir + "/runs";
		set_dirs(dir + "/python", dir + "/share", dir + "/home");
		// The fake installer counts its starts and waits to be cancelled.
		write_sh(g_python, "echo started >> " + runs + "\necho up\nexec sleep 30\n");
		SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
	}

	void TearDown() override
	{
		launcher_reset();
		remove_tree(dir);
	}

	// The screen as drawn, with the given focus (NO_FOCUS: the default button).
	void screen(int state, int focus)
	{
		if (state == WORKING) {
			S.state = UPDATE;
			start_build();
			ASSERT_EQ(S.state, WORKING);
		} else {
			S.state = state;
			S.logs = state == FAILED || state == CRASHED;  // as a build's failure leaves it
		}
		FOCUS = NO_FOCUS;
		draw();
		if (focus != NO_FOCUS)
			FOCUS = focus;
	}
};

SDL_Event
key(SDL_Keycode k, Uint16 mod = 0, Uint8 repeat = 0)
{
	SDL_Event e = {};
	e.type = SDL_KEYDOWN;
	e.key.keysym.sym = k;
	e.key.keysym.mod = mod;
	e.key.repeat = repeat;
	return e;
}

// A held key: the repeats that the key sends after its first press.
SDL_Event
held(SDL_Keycode k)
{
	return key(k, 0, 1);
}

SDL_Event
pad(Uint8 b)
{
	SDL_Event e = {};
	e.type = SDL_CONTROLLERBUTTONDOWN;
	e.cbutton.button = b;
	e.cbutton.state = SDL_PRESSED;
	return e;
}

SDL_Event
of_type(Uint32 type)
{
	SDL_Event e = {};
	e.type = type;
	return e;
}

enum { NOTHING = 0, QUITS = 1, STARTS = 2, CANCELS = 4 };

struct EventCase {
	const char *name;
	SDL_Event e;
	int state, focus;  // the screen and the focus before
	int focus_after;
	int effect;
};

// SETUP: "Quit" (0), "Download and Build" (1). WORKING: "Cancel" (0).
const EventCase EVENTS[] = {
	{"Tab", key(SDLK_TAB), SETUP, 0, 1, NOTHING},
	{"Tab on the last goes round", key(SDLK_TAB), SETUP, 1, 0, NOTHING},
	{"Shift+Tab goes back", key(SDLK_TAB, KMOD_LSHIFT), SETUP, 1, 0, NOTHING},
	{"Shift+Tab on the first goes round", key(SDLK_TAB, KMOD_RSHIFT), SETUP, 0, 1, NOTHING},
	{"Tab with no focus in range", key(SDLK_TAB), SETUP, 7, 0, NOTHING},
	{"Shift+Tab with no focus in range", key(SDLK_TAB, KMOD_LSHIFT), SETUP, 7, 1, NOTHING},
	{"Tab on the only button", key(SDLK_TAB), WORKING, 0, 0, NOTHING},
	{"Right", key(SDLK_RIGHT), SETUP, 0, 1, NOTHING},
	{"Right on the last", key(SDLK_RIGHT), SETUP, 1, 1, NOTHING},
	{"Down", key(SDLK_DOWN), SETUP, 0, 1, NOTHING},
	{"Left", key(SDLK_LEFT), SETUP, 1, 0, NOTHING},
	{"Left on the first", key(SDLK_LEFT), SETUP, 0, 0, NOTHING},
	{"Up", key(SDLK_UP), SETUP, 1, 0, NOTHING},
	{"Up on the first", key(SDLK_UP), SETUP, 0, 0, NOTHING},
	{"Return on Quit", key(SDLK_RETURN), SETUP, 0, 0, QUITS},
	{"Space on Quit", key(SDLK_SPACE), SETUP, 0, 0, QUITS},
	{"KP Enter on Quit", key(SDLK_KP_ENTER), SETUP, 0, 0, QUITS},
	{"Return on Build", key(SDLK_RETURN), SETUP, 1, 1, STARTS},
	{"Space on Build", key(SDLK_SPACE), SETUP, 1, 1, STARTS},
	{"KP Enter on Build", key(SDLK_KP_ENTER), SETUP, 1, 1, STARTS},
	{"Return with Ctrl", key(SDLK_RETURN, KMOD_LCTRL), SETUP, 1, 1, STARTS},
	{"Alt+Return on Build", key(SDLK_RETURN, KMOD_LALT), SETUP, 1, 1, NOTHING},
	{"AltGr+Return on Build", key(SDLK_RETURN, KMOD_RALT), SETUP, 1, 1, NOTHING},
	{"held Return on Build", held(SDLK_RETURN), SETUP, 1, 1, NOTHING},
	{"held Space on Quit", held(SDLK_SPACE), SETUP, 0, 0, NOTHING},
	{"held KP Enter on Build", held(SDLK_KP_ENTER), SETUP, 1, 1, NOTHING},
	{"held Return on Cancel", held(SDLK_RETURN), WORKING, 0, 0, NOTHING},
	{"held Escape on setup", held(SDLK_ESCAPE), SETUP, 1, 1, NOTHING},
	{"held Escape while working", held(SDLK_ESCAPE), WORKING, 0, 0, NOTHING},
	{"held Right moves on", held(SDLK_RIGHT), SETUP, 0, 1, NOTHING},
	{"held Left moves back", held(SDLK_LEFT), SETUP, 1, 0, NOTHING},
	{"held Tab moves on", held(SDLK_TAB), SETUP, 0, 1, NOTHING},
	{"Return on Try Again", key(SDLK_RETURN), FAILED, 1, 1, STARTS},
	{"Return on Cancel", key(SDLK_RETURN), WORKING, 0, 0, CANCELS},
	{"Return with no focus in range", key(SDLK_RETURN), SETUP, 7, 7, NOTHING},
	{"other key", key(SDLK_a), SETUP, 1, 1, NOTHING},
	{"F1", key(SDLK_F1), SETUP, 1, 1, NOTHING},
	{"Escape on setup", key(SDLK_ESCAPE), SETUP, 1, 1, QUITS},
	{"Escape on update", key(SDLK_ESCAPE), UPDATE, 1, 1, QUITS},
	{"Escape on failed", key(SDLK_ESCAPE), FAILED, 1, 1, QUITS},
	{"Escape on ready", key(SDLK_ESCAPE), READY, 1, 1, QUITS},
	{"Escape on crashed", key(SDLK_ESCAPE), CRASHED, 1, 1, QUITS},
	{"Escape while working", key(SDLK_ESCAPE), WORKING, 0, 0, CANCELS},
	{"window closed", of_type(SDL_QUIT), SETUP, 1, 1, QUITS},
	// The window stays until the build has ended (S.closing), showing the cancel.
	{"window closed while working", of_type(SDL_QUIT), WORKING, 0, 0, CANCELS},
	{"key up", of_type(SDL_KEYUP), SETUP, 1, 1, NOTHING},
	{"controller A on Build", pad(SDL_CONTROLLER_BUTTON_A), SETUP, 1, 1, STARTS},
	{"controller Start on Quit", pad(SDL_CONTROLLER_BUTTON_START), SETUP, 0, 0, QUITS},
	{"controller A on Cancel", pad(SDL_CONTROLLER_BUTTON_A), WORKING, 0, 0, CANCELS},
	{"controller B while working", pad(SDL_CONTROLLER_BUTTON_B), WORKING, 0, 0, CANCELS},
	{"controller B on setup", pad(SDL_CONTROLLER_BUTTON_B), SETUP, 1, 1, NOTHING},
	{"D-pad left", pad(SDL_CONTROLLER_BUTTON_DPAD_LEFT), SETUP, 1, 0, NOTHING},
	{"D-pad up", pad(SDL_CONTROLLER_BUTTON_DPAD_UP), SETUP, 1, 0, NOTHING},
	{"D-pad up on the first", pad(SDL_CONTROLLER_BUTTON_DPAD_UP), SETUP, 0, 0, NOTHING},
	{"D-pad right", pad(SDL_CONTROLLER_BUTTON_DPAD_RIGHT), SETUP, 0, 1, NOTHING},
	{"D-pad down", pad(SDL_CONTROLLER_BUTTON_DPAD_DOWN), SETUP, 0, 1, NOTHING},
	{"D-pad down on the last", pad(SDL_CONTROLLER_BUTTON_DPAD_DOWN), SETUP, 1, 1, NOTHING},
	{"controller X", pad(SDL_CONTROLLER_BUTTON_X), SETUP, 1, 1, NOTHING},
	{"controller Back", pad(SDL_CONTROLLER_BUTTON_BACK), SETUP, 0, 0, NOTHING},
	{"controller Guide", pad(SDL_CONTROLLER_BUTTON_GUIDE), WORKING, 0, 0, NOTHING},
	{"controller button up", of_type(SDL_CONTROLLERBUTTONUP), SETUP, 1, 1, NOTHING},
	{"joystick button", of_type(SDL_JOYBUTTONDOWN), SETUP, 1, 1, NOTHING},
	// FAILED and CRASHED: the logs line, then "Quit" (0), then the forward button (1).
	{"Up from Quit to the logs line", key(SDLK_UP), FAILED, 0, FOCUS_LOGS, NOTHING},
	{"Left from Quit to the logs line", key(SDLK_LEFT), CRASHED, 0, FOCUS_LOGS, NOTHING},
	{"D-pad up from Quit to the logs line", pad(SDL_CONTROLLER_BUTTON_DPAD_UP), FAILED, 0,
		FOCUS_LOGS, NOTHING},
	{"Up on the logs line", key(SDLK_UP), FAILED, FOCUS_LOGS, FOCUS_LOGS, NOTHING},
	{"Left on the logs line", key(SDLK_LEFT), CRASHED, FOCUS_LOGS, FOCUS_LOGS, NOTHING},
	{"Tab from the logs line", key(SDLK_TAB), FAILED, FOCUS_LOGS, 0, NOTHING},
	{"Right from the logs line", key(SDLK_RIGHT), CRASHED, FOCUS_LOGS, 0, NOTHING},
	{"D-pad down from the logs line", pad(SDL_CONTROLLER_BUTTON_DPAD_DOWN), FAILED,
		FOCUS_LOGS, 0, NOTHING},
	{"Escape on the logs line", key(SDLK_ESCAPE), FAILED, FOCUS_LOGS, FOCUS_LOGS, QUITS},
	{"Up on Quit of a screen without one", key(SDLK_UP), READY, 0, 0, NOTHING},
	{"Ctrl+C", key(SDLK_c, KMOD_LCTRL), FAILED, 1, 1, NOTHING},
	{"held Ctrl+C", key(SDLK_c, KMOD_LCTRL, 1), FAILED, 1, 1, NOTHING},
};

TEST_F(Input, EventTable)
{
	for (const EventCase &c : EVENTS) {
		SCOPED_TRACE(c.name);
		launcher_reset();
		set_dirs(dir + "/python", dir + "/share", dir + "/home");
		(void)remove(runs.c_str());
		screen(c.state, c.focus);
		int was_state = S.state;
		pid_t was_pid = S.pid;
		int quit = handle_event(&c.e, 0, nullptr);
		EXPECT_EQ(quit, (c.effect & QUITS) ? 1 : 0);
		EXPECT_EQ(FOCUS, c.focus_after);
		EXPECT_EQ(S.cancelled, (c.effect & CANCELS) ? 1 : 0);
		if (c.effect & STARTS) {
			EXPECT_EQ(S.state, WORKING);
			EXPECT_GT(S.pid, 0);
		} else {
			EXPECT_EQ(S.state, was_state);
			EXPECT_EQ(S.pid, was_pid);
		}
		if (S.pid > 0) {
			cancel_build();
			EXPECT_TRUE(drain_build());
		}
	}
}

// A motion to (x, y) at a time: the player's comes with a relative motion; the one that
// comes with the window appearing, resizing or going fullscreen under a resting pointer
// may have none.
SDL_Event
motion(Uint32 at, int x, int y, int xrel = 3, int yrel = -3)
{
	SDL_Event e = {};
	e.type = SDL_MOUSEMOTION;
	e.motion.timestamp = at;
	e.motion.x = x;
	e.motion.y = y;
	e.motion.xrel = xrel;
	e.motion.yrel = yrel;
	return e;
}

SDL_Event
window_event(Uint32 at, Uint8 event)
{
	SDL_Event e = of_type(SDL_WINDOWEVENT);
	e.window.timestamp = at;
	e.window.event = event;
	return e;
}

int centre_x(int i) { return B[i].x + B[i].w / 2; }
int centre_y(int i) { return B[i].y + B[i].h / 2; }

// The logs line is one place in the focus order on the screens that show it, and
// none on the others; on a mirrored screen it stays before "Quit" in that order, and
// Left and Right go the way they point: "Quit" stands at the right there.
TEST_F(Input, LogsLineInTheFocusOrder)
{
	struct {
		const char *name;
		int state, start_failed, rtl;
		const char *logs;
		SDL_Keycode key;
		int after;  // the focus after the key, from "Quit"
	} rows[] = {
		{"failed", FAILED, 0, 0, nullptr, SDLK_UP, FOCUS_LOGS},
		{"crashed", CRASHED, 0, 0, nullptr, SDLK_LEFT, FOCUS_LOGS},
		{"a start's failure", FAILED, 1, 0, nullptr, SDLK_UP, 0},
		{"no logs folder", FAILED, 0, 0, "", SDLK_UP, 0},
		{"setup", SETUP, 0, 0, nullptr, SDLK_UP, 0},
		{"mirrored, Right", FAILED, 0, 1, nullptr, SDLK_RIGHT, FOCUS_LOGS},
		{"mirrored, Left", FAILED, 0, 1, nullptr, SDLK_LEFT, 1},
		{"mirrored, Up", CRASHED, 0, 1, nullptr, SDLK_UP, FOCUS_LOGS},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		launcher_reset();
		set_dirs(dir + "/python", dir + "/share", dir + "/home");
		if (r.logs)
			snprintf(g_logs, sizeof g_logs, "%s", r.logs);
		RTL = r.rtl;
		S.start_failed = r.start_failed;
		screen(r.state, 0);
		EXPECT_EQ(has_logs_line(), r.state != SETUP && !r.start_failed && !(r.logs && !*r.logs));
		SDL_Event e = key(r.key);
		EXPECT_EQ(handle_event(&e, 0, nullptr), 0);
		EXPECT_EQ(FOCUS, r.after);
		draw();
		EXPECT_EQ(FOCUS, r.after) << "drawing moved the focus";
		RTL = 0;
	}

	// The pointer on the line chooses it, as on a button; off both it chooses nothing.
	screen(FAILED, NO_FOCUS);
	ASSERT_GT(LOGS_BOX.w, 0);
	SDL_Event m = motion(5000, LOGS_BOX.x + LOGS_BOX.w / 2, LOGS_BOX.y + LOGS_BOX.h / 2);
	(void)handle_event(&m, 0, nullptr);
	EXPECT_EQ(FOCUS, FOCUS_LOGS);
	m = motion(5100, LOGS_BOX.x + LOGS_BOX.w + 1, LOGS_BOX.y + LOGS_BOX.h / 2);
	(void)handle_event(&m, 0, nullptr);
	EXPECT_EQ(FOCUS, FOCUS_LOGS);
	m = motion(5200, centre_x(0), centre_y(0));
	(void)handle_event(&m, 0, nullptr);
	EXPECT_EQ(FOCUS, 0);

	// A screen that comes with the focus still on a logs line it does not show puts
	// the focus on its first button, the one that came after the line.
	screen(FAILED, FOCUS_LOGS);
	S.state = READY;
	draw();
	EXPECT_EQ(FOCUS, 0);
}

// Ctrl+C and the controller's Back copy a failure's message and the logs folder, each
// on a line of its own; a start's failure has no logs to name; other screens copy
// nothing.
TEST_F(Input, CopyTheFailure)
{
	struct {
		const char *name;
		int state, start_failed;
		SDL_Event e;
		int copies, logs;  // whether anything is copied, and the logs folder with it
	} rows[] = {
		{"failed, Ctrl+C", FAILED, 0, key(SDLK_c, KMOD_LCTRL), 1, 1},
		{"crashed, right Ctrl+C", CRASHED, 0, key(SDLK_c, KMOD_RCTRL), 1, 1},
		{"crashed, Back", CRASHED, 0, pad(SDL_CONTROLLER_BUTTON_BACK), 1, 1},
		{"a start's failure", FAILED, 1, key(SDLK_c, KMOD_LCTRL), 1, 0},
		{"c alone", FAILED, 0, key(SDLK_c), 0, 0},
		{"ready", READY, 0, key(SDLK_c, KMOD_LCTRL), 0, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		ASSERT_EQ(SDL_SetClipboardText(""), 0);
		S.start_failed = r.start_failed;
		snprintf(S.msg, sizeof S.msg, "%s", "Broke 100%s.");
		screen(r.state, NO_FOCUS);
		EXPECT_EQ(handle_event(&r.e, 0, nullptr), 0);
		std::string want = r.copies ? "Broke 100%s.\n" : "";
		if (r.logs)
			want += std::string(g_logs) + "\n";
		char *got = SDL_GetClipboardText();
		EXPECT_EQ(std::string(got ? got : "(null)"), want);
		SDL_free(got);
	}
}

// The mouse: motion over a button focuses it, motion elsewhere leaves the focus; a
// left-button release over a button focuses and acts; other buttons, presses and
// releases off the bar do nothing. The window appeared a second before, and the pointer
// has moved since.
TEST_F(Input, Mouse)
{
	screen(SETUP, NO_FOCUS);
	ASSERT_EQ(NB, 2);
	ASSERT_EQ(FOCUS, 1);
	constexpr Uint32 T = 5000;  // a second after the window appeared
	SDL_Event shown = window_event(T - 1000, SDL_WINDOWEVENT_SHOWN);
	EXPECT_EQ(handle_event(&shown, 0, nullptr), 0);
	SDL_Event place = motion(T - 900, 10, 10);  // the first move: the pointer's place
	EXPECT_EQ(handle_event(&place, 0, nullptr), 0);
	auto rest = [](int x, int y) { return motion(T, x, y, 0, 0); };
	auto button = [](Uint32 type, Uint8 b, int x, int y) {
		SDL_Event e = {};
		e.type = type;
		e.button.button = b;
		e.button.x = x;
		e.button.y = y;
		return e;
	};
	struct {
		const char *name;
		SDL_Event e;
		int focus_before, focus_after, quit;
	} cases[] = {
		{"motion over Quit", motion(T, centre_x(0), centre_y(0)), 1, 0, 0},
		{"a pixel's motion over Quit", motion(T, centre_x(0), centre_y(0), 0, 1), 1, 0, 0},
		{"a resting pointer over Quit", rest(centre_x(0), centre_y(0)), 1, 1, 0},
		{"a resting pointer over Build", rest(centre_x(1), centre_y(1)), 0, 0, 0},
		{"motion over Build", motion(T, centre_x(1), centre_y(1)), 0, 1, 0},
		{"motion off the bar", motion(T, 10, 10), 0, 0, 0},
		{"motion between the buttons", motion(T, B[0].x + B[0].w + 10, centre_y(0)), 1, 1, 0},
		{"left release on Quit", button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, centre_x(0),
			centre_y(0)), 1, 0, 1},
		{"right release on Quit", button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, centre_x(0),
			centre_y(0)), 1, 1, 0},
		{"middle release on Quit", button(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE, centre_x(0),
			centre_y(0)), 1, 1, 0},
		{"left press on Quit", button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, centre_x(0),
			centre_y(0)), 1, 1, 0},
		{"left release off the bar", button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 480, 300), 0, 0,
			0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		FOCUS = c.focus_before;
		EXPECT_EQ(handle_event(&c.e, 0, nullptr), c.quit);
		EXPECT_EQ(FOCUS, c.focus_after);
		EXPECT_EQ(S.state, SETUP);
	}

	// A left release on "Download and Build" starts the build.
	FOCUS = 0;
	SDL_Event e = button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, centre_x(1), centre_y(1));
	EXPECT_EQ(handle_event(&e, 0, nullptr), 0);
	EXPECT_EQ(FOCUS, 1);
	EXPECT_EQ(S.state, WORKING);
	EXPECT_GT(S.pid, 0);
}

// Motion that comes soon after the window appeared, moved, changed its size or went
// fullscreen is the pointer's new place, not the player's move: it chooses nothing,
// and the player's next move does. Through Xwayland, going fullscreen under a resting
// pointer gives the window's events, a motion with no relative move, then 14 ms later
// one with a large move that lands on "Quit". Other window events start no settling.
TEST_F(Input, MotionWhileTheWindowSettles)
{
	screen(READY, NO_FOCUS);
	ASSERT_EQ(FOCUS, 1);
	constexpr Uint32 T = 20000;
	SDL_Event quit_14ms = motion(T + 14, centre_x(0), centre_y(0), 205, 104);

	// The sequence as it came, then the player's pixel of a move a while later.
	for (Uint8 w : {SDL_WINDOWEVENT_MOVED, SDL_WINDOWEVENT_SIZE_CHANGED,
		     SDL_WINDOWEVENT_RESIZED, SDL_WINDOWEVENT_EXPOSED, SDL_WINDOWEVENT_ENTER}) {
		SDL_Event e = window_event(T, w);
		EXPECT_EQ(handle_event(&e, 0, nullptr), 0);
	}
	SDL_Event entry = motion(T, centre_x(0) - 205, centre_y(0) - 104, 0, 0);
	EXPECT_EQ(handle_event(&entry, 0, nullptr), 0);
	EXPECT_EQ(handle_event(&quit_14ms, 0, nullptr), 0);
	EXPECT_EQ(FOCUS, 1) << "the compositor's pointer took the focus to \"Quit\"";
	SDL_Event player = motion(T + 400, centre_x(0) + 1, centre_y(0), 1, 0);
	EXPECT_EQ(handle_event(&player, 0, nullptr), 0);
	EXPECT_EQ(FOCUS, 0) << "the player's move after the settling did not choose";

	// Each change of the window, then a move over "Quit" some ms later, and another
	// 200 ms after that. Within 150 ms no move chooses; the first move after a change
	// or the pointer's entry, however late (through Xwayland on a busy machine), is the
	// pointer's place; the one after it is the player's.
	struct {
		const char *name;
		SDL_Event e;
		Uint32 after;
		int chooses;  // the first move
	} rows[] = {
		{"shown, 14 ms", window_event(0, SDL_WINDOWEVENT_SHOWN), 14, 0},
		{"shown, 100 ms", window_event(0, SDL_WINDOWEVENT_SHOWN), 100, 0},
		{"shown, 250 ms", window_event(0, SDL_WINDOWEVENT_SHOWN), 250, 0},
		{"shown, 5 s", window_event(0, SDL_WINDOWEVENT_SHOWN), 5000, 0},
		{"moved", window_event(0, SDL_WINDOWEVENT_MOVED), 14, 0},
		{"resized", window_event(0, SDL_WINDOWEVENT_RESIZED), 14, 0},
		{"size changed", window_event(0, SDL_WINDOWEVENT_SIZE_CHANGED), 14, 0},
		{"restored", window_event(0, SDL_WINDOWEVENT_RESTORED), 14, 0},
		{"maximized", window_event(0, SDL_WINDOWEVENT_MAXIMIZED), 14, 0},
		{"F11", key(SDLK_F11), 14, 0},
		{"Alt+Return", key(SDLK_RETURN, KMOD_LALT), 14, 0},
		{"Alt+keypad Enter", key(SDLK_KP_ENTER, KMOD_LALT), 14, 0},
		{"F11, 250 ms", key(SDLK_F11), 250, 0},
		{"exposed", window_event(0, SDL_WINDOWEVENT_EXPOSED), 14, 1},
		{"entered", window_event(0, SDL_WINDOWEVENT_ENTER), 14, 0},
		{"entered, 5 s", window_event(0, SDL_WINDOWEVENT_ENTER), 5000, 0},
		{"focus gained", window_event(0, SDL_WINDOWEVENT_FOCUS_GAINED), 14, 1},
	};
	Uint32 t = T + 10000;
	for (auto &r : rows) {
		SCOPED_TRACE(r.name);
		t += 10000;
		r.e.common.timestamp = t;
		FOCUS = 1;
		EXPECT_EQ(handle_event(&r.e, 0, nullptr), 0);
		SDL_Event m = motion(t + r.after, centre_x(0), centre_y(0), 3, 0);
		EXPECT_EQ(handle_event(&m, 0, nullptr), 0);
		EXPECT_EQ(FOCUS, r.chooses ? 0 : 1) << "the first move";
		SDL_Event next = motion(t + r.after + 200, centre_x(0) + 1, centre_y(0), 1, 0);
		EXPECT_EQ(handle_event(&next, 0, nullptr), 0);
		EXPECT_EQ(FOCUS, 0) << "the player's move after it";
		EXPECT_EQ(S.state, READY);
	}
	if (SDL_GetWindowFlags(WIN) & SDL_WINDOW_FULLSCREEN)
		toggle_fullscreen();
}

// act(): the result and the effect of each action code.
TEST_F(Input, ActTable)
{
	struct {
		const char *name;
		unsigned action;
		int working;  // a build runs before the action
		int result, effect;
	} cases[] = {
		{"quit", ACT_QUIT, 0, 1, NOTHING},
		{"build", ACT_BUILD, 0, 0, STARTS},
		{"retry", ACT_RETRY, 0, 0, STARTS},
		{"cancel with a child", ACT_CANCEL, 1, 0, CANCELS},
		{"cancel without a child", ACT_CANCEL, 0, 0, NOTHING},
		{"code 0", 0, 0, 0, NOTHING},
		{"code 6", 6, 0, 0, NOTHING},
		{"a large code", 0xffffffffu, 0, 0, NOTHING},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		launcher_reset();
		set_dirs(dir + "/python", dir + "/share", dir + "/home");
		S.state = UPDATE;
		if (c.working)
			start_build();
		int state = S.state;
		EXPECT_EQ(act(c.action, 0, nullptr), c.result);
		EXPECT_EQ(S.cancelled, c.effect == CANCELS);
		if (c.effect == STARTS)
			EXPECT_EQ(S.state, WORKING);
		else
			EXPECT_EQ(S.state, state);
		if (S.pid > 0) {
			cancel_build();
			EXPECT_TRUE(drain_build());
		}
	}
}

// One batch of the loop: two activations of "Download and Build" and a window close.
// The second activation acts on the old bar and must start no second installer; the
// close cancels the one that runs. Afterwards no child of the launcher is left.
TEST_F(Input, LoopBatchStartsOneChild)
{
	screen(SETUP, NO_FOCUS);
	ASSERT_EQ(FOCUS, 1);
	SDL_Event e = key(SDLK_RETURN);
	ASSERT_EQ(SDL_PushEvent(&e), 1);
	ASSERT_EQ(SDL_PushEvent(&e), 1);
	e = of_type(SDL_QUIT);
	ASSERT_EQ(SDL_PushEvent(&e), 1);
	loop(0, nullptr);
	EXPECT_EQ(S.cancelled, 1);
	EXPECT_EQ(S.pid, 0) << "the loop ended before the build it was closed on";
	end_build();
	EXPECT_EQ(S.pid, 0);
	int st;
	errno = 0;
	EXPECT_EQ(waitpid(-1, &st, WNOHANG), -1) << "a second installer was started and lost";
	EXPECT_EQ(errno, ECHILD);
}

// A cancel is taken once: the second Escape, controller B, a press on the unavailable
// "Cancel" and a close of the window change nothing of the stop under way (its grace
// runs from the first), and the close only asks the loop to end with the build.
TEST_F(Input, CancelIsTakenOnce)
{
	write_sh(g_python, "trap '' TERM\necho up\nexec sleep 30\n");
	screen(WORKING, NO_FOCUS);
	SDL_Event esc = key(SDLK_ESCAPE);
	EXPECT_EQ(handle_event(&esc, 0, nullptr), 0);
	ASSERT_EQ(S.cancelled, 1);
	Uint32 stop = S.stop_ms, cancel = S.cancel_ms;
	draw();
	ASSERT_EQ(NB, 1);
	EXPECT_EQ(B[0].action, ACT_NONE);
	SDL_Delay(20);
	SDL_Event again[] = {key(SDLK_ESCAPE), pad(SDL_CONTROLLER_BUTTON_B), key(SDLK_RETURN),
		of_type(SDL_QUIT)};
	for (const SDL_Event &e : again)
		EXPECT_EQ(handle_event(&e, 0, nullptr), 0);
	EXPECT_EQ(S.stop_ms, stop) << "a second cancel started the grace anew";
	EXPECT_EQ(S.cancel_ms, cancel);
	EXPECT_EQ(S.closing, 1);
	EXPECT_EQ(S.state, WORKING);
	SHUTDOWN_LIMIT_MS = 100;
	EXPECT_TRUE(drain_build());
	EXPECT_EQ(S.state, UPDATE);
}

// The loop resets the focus when the build's end changes the screen: after "Download
// and Build" the bar is "Cancel" at 0, and the ready screen then focuses "Play" (1).
Uint32
quit_when_ready(Uint32 interval, void *)
{
	if (__atomic_load_n(&S.state, __ATOMIC_RELAXED) == READY) {
		SDL_Event e = {};
		e.type = SDL_QUIT;
		(void)SDL_PushEvent(&e);
		return 0;
	}
	return interval;
}

TEST_F(Input, LoopFocusAfterBuild)
{
	ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0) << SDL_GetError();
	write_sh(g_python, "echo '@step 1 1 Quick'\nexit 0\n");
	screen(SETUP, NO_FOCUS);
	SDL_Event e = key(SDLK_RETURN);
	ASSERT_EQ(SDL_PushEvent(&e), 1);
	SDL_TimerID t = SDL_AddTimer(10, quit_when_ready, nullptr);
	ASSERT_NE(t, 0);
	loop(0, nullptr);
	(void)SDL_RemoveTimer(t);
	EXPECT_EQ(S.state, READY);
	EXPECT_EQ(FOCUS, 1);
	EXPECT_STREQ(B[FOCUS].label, "Play");
}

// A turn whose picture is the last frame's is not painted: every part that a screen
// shows makes the next frame needed when it changes, and nothing else does; an expose,
// a resize, a restore or a display change always repaints.
TEST_F(Input, FramesOnlyWhenThePictureChanges)
{
	struct {
		const char *name;
		void (*change)();
		int needed;
	} cases[] = {
		{"nothing", [] {}, 0},
		{"the state", [] { S.state = FAILED; }, 1},
		{"the focus", [] { FOCUS = -1; }, 1},
		{"the title's setup mark", [] { S.needs_disc = !S.needs_disc; }, 1},
		{"the step", [] { S.step = 5; }, 1},
		{"the step count", [] { S.steps = 9; }, 1},
		{"the step label", [] { S.step_label[0] = 'X'; }, 1},
		{"the last line", [] { snprintf(S.last_line, sizeof S.last_line, "%s", "next"); }, 1},
		{"the fill, by a pixel or two", [] { S.progress = 0.25 + 2.0 / 864; }, 1},
		{"the fill, by less than a pixel", [] { S.progress = 0.25 + 0.1 / 864; }, 0},
		{"the clock's second", [] { S.started_ms -= 1000; }, 1},
		{"a message not shown on this screen", [] { S.msg[0] = 'X'; }, 0},
		{"a build field not shown", [] { S.line_len = 7; }, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		reset_state();
		S.state = WORKING;
		S.steps = 3;
		S.step = 1;
		S.progress = 0.25;
		snprintf(S.step_label, sizeof S.step_label, "%s", "Compiling");
		S.started_ms = SDL_GetTicks() - 400;  // the clock stays at 0:00 for 600 ms
		FOCUS = NO_FOCUS;
		(void)frame_needed();
		draw();
		frame_drawn();
		EXPECT_EQ(frame_needed(), 0);
		c.change();
		EXPECT_EQ(frame_needed(), c.needed);
	}

	// The sweep moves a pixel every 4 ms while it is shown; alone it makes a frame
	// every 50 ms, however many turns come between.
	S.progress = -1.0;
	(void)frame_needed();
	draw();
	frame_drawn();
	SDL_Delay(10);
	EXPECT_EQ(frame_needed(), 0) << "the sweep alone, 10 ms after a frame";
	FOCUS = -1;
	EXPECT_EQ(frame_needed(), 1) << "the sweep and a new focus";
	(void)frame_needed();
	draw();
	frame_drawn();
	SDL_Delay(55);
	EXPECT_EQ(frame_needed(), 1) << "the sweep alone, 55 ms after a frame";

	// The picture is taken before the frame is drawn: a second of the clock that
	// turns while it is drawn is drawn by the next frame.
	reset_state();
	S.state = WORKING;
	S.progress = 0.5;
	S.started_ms = SDL_GetTicks() - 990;
	(void)frame_needed();  // 0:00
	SDL_Delay(20);         // the drawing takes its time; the clock turns to 0:01
	draw();
	frame_drawn();
	EXPECT_EQ(frame_needed(), 1) << "0:01 was taken for drawn";

	struct {
		Uint8 event;
		int repaint;
	} windows[] = {
		{SDL_WINDOWEVENT_EXPOSED, 1}, {SDL_WINDOWEVENT_SHOWN, 1}, {SDL_WINDOWEVENT_RESTORED, 1},
		{SDL_WINDOWEVENT_MAXIMIZED, 1}, {SDL_WINDOWEVENT_SIZE_CHANGED, 1},
		{SDL_WINDOWEVENT_DISPLAY_CHANGED, 1}, {SDL_WINDOWEVENT_MOVED, 0},
		{SDL_WINDOWEVENT_ENTER, 0}, {SDL_WINDOWEVENT_FOCUS_GAINED, 0},
		{SDL_WINDOWEVENT_HIDDEN, 0},
	};
	reset_state();
	S.state = READY;
	FOCUS = NO_FOCUS;
	for (const auto &w : windows) {
		SCOPED_TRACE(::testing::Message() << "window event " << (int)w.event);
		(void)frame_needed();
		draw();
		frame_drawn();
		SDL_Event e = of_type(SDL_WINDOWEVENT);
		e.window.event = w.event;
		EXPECT_EQ(handle_event(&e, 0, nullptr), 0);
		EXPECT_EQ(frame_needed(), w.repaint);
	}
}

// The loop presents a frame only when the picture changes: on an unchanging screen it
// presents the first frame and then none while it waits.
Uint32 PRESENTS;
Uint32 quit_after(Uint32, void *)
{
	SDL_Event e = {};
	e.type = SDL_QUIT;
	(void)SDL_PushEvent(&e);
	return 0;
}

TEST_F(Input, LoopPresentsOnlyChanges)
{
	ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0) << SDL_GetError();
	reset_state();
	S.state = READY;
	FOCUS = NO_FOCUS;
	REPAINT = 1;
	PRESENTS = 0;
	SDL_TimerID t = SDL_AddTimer(1200, quit_after, nullptr);  // five idle turns or so
	ASSERT_NE(t, 0);
	loop(0, nullptr);
	EXPECT_EQ(PRESENTS, 1u) << "an unchanging screen was presented again";
}

// F11 and Alt+Return, of either Return key, switch between the window and desktop
// fullscreen, once a press; a held key's repeats do not switch again, and Return alone
// still presses.
TEST_F(Input, FullscreenKeys)
{
	auto fullscreen = [] { return (SDL_GetWindowFlags(WIN) & SDL_WINDOW_FULLSCREEN) != 0; };
	screen(READY, NO_FOCUS);
	ASSERT_FALSE(fullscreen());
	struct {
		const char *name;
		SDL_Event e;
		bool after;
	} rows[] = {
		{"F11", key(SDLK_F11), true},
		{"F11 held", held(SDLK_F11), true},
		{"F11 again", key(SDLK_F11), false},
		{"Alt+Return", key(SDLK_RETURN, KMOD_LALT), true},
		{"Alt+Return held", key(SDLK_RETURN, KMOD_LALT, 1), true},
		{"Alt+Return again", key(SDLK_RETURN, KMOD_RALT), false},
		{"Alt+keypad Enter", key(SDLK_KP_ENTER, KMOD_LALT), true},
		{"Alt+keypad Enter held", key(SDLK_KP_ENTER, KMOD_LALT, 1), true},
		{"Alt+keypad Enter again", key(SDLK_KP_ENTER, KMOD_RALT), false},
		{"Shift+F11", key(SDLK_F11, KMOD_LSHIFT), true},
		{"Escape in fullscreen quits as ever", key(SDLK_ESCAPE), true},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		int quit = handle_event(&r.e, 0, nullptr);
		EXPECT_EQ(quit, r.e.key.keysym.sym == SDLK_ESCAPE);
		EXPECT_EQ(fullscreen(), r.after);
		EXPECT_EQ(S.state, READY) << "a fullscreen key pressed a button";
	}
	toggle_fullscreen();
	EXPECT_FALSE(fullscreen());
}

// Where the window starts fullscreen: BKF_FULLSCREEN decides when it is 1 or 0; else a
// game-mode compositor in XDG_CURRENT_DESKTOP (a list, any case) does.
TEST_F(Input, StartsFullscreen)
{
	const char *U = nullptr;
	struct {
		const char *fullscreen, *desktop;
		int want;
	} rows[] = {
		{U, U, 0}, {U, "GNOME", 0}, {U, "gamescope", 1}, {U, "KDE:gamescope", 1},
		{U, "Gamescope", 1}, {U, "gamescopex", 0}, {"1", U, 1}, {"1", "GNOME", 1},
		{"0", "gamescope", 0}, {"", "gamescope", 1}, {"yes", U, 0}, {"yes", "gamescope", 1},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(::testing::Message() << "BKF_FULLSCREEN " << (r.fullscreen ? r.fullscreen
			: "unset") << ", XDG_CURRENT_DESKTOP " << (r.desktop ? r.desktop : "unset"));
		for (auto [name, v] : {std::pair{"BKF_FULLSCREEN", r.fullscreen},
			     std::pair{"XDG_CURRENT_DESKTOP", r.desktop}}) {
			if (v)
				(void)setenv(name, v, 1);
			else
				(void)unsetenv(name);
		}
		::testing::internal::CaptureStderr();
		EXPECT_EQ(want_fullscreen(), r.want);
		std::string err = ::testing::internal::GetCapturedStderr();
		EXPECT_EQ(!err.empty(), r.fullscreen && !strcmp(r.fullscreen, "yes")) << err;
	}
	(void)unsetenv("BKF_FULLSCREEN");
	(void)unsetenv("XDG_CURRENT_DESKTOP");

	struct {
		const char *value;
		int scale;
	} scales[] = {{U, 1}, {"1", 1}, {"2", 2}, {"4", 4}, {"5", 1}, {"0", 1}, {"1.5", 1},
		{"2x", 1}, {"-2", 1}};
	for (const auto &r : scales) {
		SCOPED_TRACE(r.value ? r.value : "unset");
		::testing::internal::CaptureStderr();
		EXPECT_EQ(shot_scale(r.value), r.scale);
		std::string err = ::testing::internal::GetCapturedStderr();
		EXPECT_EQ(err.empty(), !r.value || r.scale != 1 || !strcmp(r.value, "1")) << err;
	}
}

// A real (virtual) game controller: its arrival opens it, and its buttons arrive as
// controller events that move the focus, start and cancel the build.
TEST_F(Input, VirtualController)
{
	// The test's window is hidden and never has the focus, which would hold the
	// controller's events back.
	(void)SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
	ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
	SDL_VirtualJoystickDesc d = {};
	d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
	d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
	d.naxes = SDL_CONTROLLER_AXIS_MAX;
	d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
	d.name = "bkf test pad";
	int idx = SDL_JoystickAttachVirtualEx(&d);
	ASSERT_GE(idx, 0) << SDL_GetError();
	if (!SDL_IsGameController(idx)) {
		char guid[64];
		SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(idx), guid, sizeof guid);
		std::string map = std::string(guid) + ",bkf test pad,a:b0,b:b1,x:b2,y:b3,back:b4,"
			"guide:b5,start:b6,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,";
		ASSERT_GE(SDL_GameControllerAddMapping(map.c_str()), 0) << SDL_GetError();
	}
	ASSERT_TRUE(SDL_IsGameController(idx));

	screen(SETUP, NO_FOCUS);
	int quit = 0;
	auto drain_events = [&] {
		SDL_PumpEvents();
		SDL_Event e;
		while (SDL_PollEvent(&e))
			quit |= handle_event(&e, 0, nullptr);
	};
	drain_events();  // the arrival: handle_event opens the controller
	SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(idx);
	SDL_GameController *gc = SDL_GameControllerFromInstanceID(id);
	ASSERT_NE(gc, nullptr) << "SDL_CONTROLLERDEVICEADDED did not open the controller";
	SDL_Joystick *joy = SDL_GameControllerGetJoystick(gc);

	auto press = [&](SDL_GameControllerButton b) {
		SDL_GameControllerButtonBind bind = SDL_GameControllerGetBindForButton(gc, b);
		ASSERT_EQ(bind.bindType, SDL_CONTROLLER_BINDTYPE_BUTTON);
		ASSERT_EQ(SDL_JoystickSetVirtualButton(joy, bind.value.button, SDL_PRESSED), 0);
		drain_events();
		ASSERT_EQ(SDL_JoystickSetVirtualButton(joy, bind.value.button, SDL_RELEASED), 0);
		drain_events();
	};
	press(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
	EXPECT_EQ(FOCUS, 0);
	press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
	EXPECT_EQ(FOCUS, 1);
	press(SDL_CONTROLLER_BUTTON_A);
	EXPECT_EQ(S.state, WORKING);
	EXPECT_GT(S.pid, 0);
	press(SDL_CONTROLLER_BUTTON_B);
	EXPECT_EQ(S.cancelled, 1);
	EXPECT_EQ(quit, 0);
	EXPECT_TRUE(drain_build());
	EXPECT_EQ(S.state, UPDATE);
	(void)SDL_JoystickDetachVirtual(idx);
}

// The failure's message: whole when it fits; cut to the record between two characters,
// never through one, and ending in "…" when it does not.
TEST(Failure, MessageCutBetweenCharacters)
{
	struct {
		const char *name;
		std::string msg;
	} rows[] = {
		{"short", "The build could not start."},
		{"Arabic, two bytes a letter", std::string(300, 'x') + [] {
			std::string a;
			for (int i = 0; i < 200; i++)
				a += "\u0628";
			return a;
		}()},
		{"Chinese, three bytes a letter", [] {
			std::string c;
			for (int i = 0; i < 300; i++)
				c += "\u6784";
			return c;
		}()},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		reset_state();
		(void)failure(BUILD_FAILED, "%s", r.msg.c_str());
		std::string got = S.msg;
		if (r.msg.size() < sizeof S.msg) {
			EXPECT_EQ(got, r.msg);
			continue;
		}
		ASSERT_GE(got.size(), 3u);
		EXPECT_EQ(got.substr(got.size() - 3), "\u2026");
		std::string kept = got.substr(0, got.size() - 3);
		EXPECT_EQ(r.msg.compare(0, kept.size(), kept), 0) << "a start of the message";
		EXPECT_NE((unsigned char)r.msg[kept.size()] & 0xc0, 0x80u) << "cut through a letter";
		EXPECT_LT(got.size(), sizeof S.msg);
	}
	reset_state();
}

}  // namespace
