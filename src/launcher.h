// launcher.h: the globals and functions that the launcher's modules share. One section
// per owning file, in the order main() meets them: launcher.cpp (the state record,
// start-up, input, frames, the event loop, screenshot mode, the canvas), paths.cpp (the
// directory strings, files and folders, the claim on the data folder), children.cpp
// (starting, ending and reaping child processes), language.cpp, drawing.cpp, script.cpp
// (the face for a language, directions, line breaks), installer_control.cpp (status
// query, build run), game_launch.cpp, session.cpp (the desktop session's services over
// D-Bus). Each global is defined only in the file whose section declares it.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

struct pollfd;

// [SECTION] launcher.cpp ------------------------------------------------------------

enum { CHECKING, SETUP, UPDATE, WORKING, FAILED, READY, CRASHED };

// Everything the launcher knows about the game, the installer and the running build.
struct State {
	int32_t state;
	char msg[512];         // message of the failure screens, "%.511s" of outside text
	char step_label[160];  // "%.159s" of the installer's step label
	int32_t step;
	int32_t steps;         // 0: no step count announced, the label stands alone
	double progress;       // 0..1 (a counter line may go past 1); -1.0 indeterminate
	char last_line[256];   // "%.255s" of the last plain or counter line
	Uint32 started_ms;     // tick count at the start of the build
	pid_t pid;             // build child, 0 when none
	int fd;                // non-blocking read end of its pipe, -1 when closed
	char line[8192];       // output line under assembly: 8191 bytes and a NUL
	size_t line_len;
	int log;               // install.log of the current build, -1 when none
	int32_t cancelled;
	int32_t retry;         // "Try Again" came while the failed installer still ran: start
	                       // anew once it has ended
	int32_t needs_disc;    // first-time setup: titles and the screen a cancel returns to
	// A build told to stop (a cancel, a pipe that cannot be read) gets SHUTDOWN_LIMIT_MS
	// from stop_ms, then SIGKILL; a pipe still held KILL_WAIT_MS after that is let go.
	int32_t stopping;
	int32_t killed;
	Uint32 stop_ms;        // on now_ms()'s clock
	int32_t lost;          // the pipe failed: the build ends as a failure whatever its status
	char log_why[128];     // why install.log is incomplete; empty while it is whole
	int32_t start_failed;  // the failure is the start's (paths, claim), no build's: a plain
	                       // title, and Try Again begins again
	int32_t check_failed;  // the status query failed: a plain title, and Try Again asks again
	int32_t logs;          // the failure left a log in g_logs: the screen says where
	char game_log_why[128];  // why the game's log could not be opened; empty when it was
	                         // (or the game wrote to the terminal)
	int32_t rebuild;       // the game's file is missing: the crashed screen offers "Build"
	Uint32 cancel_ms;      // tick count of the cancel: the working screen stands still there
	int32_t closing;       // the window was closed during a build: end once it has ended
	// The status query runs beside the loop: its child, its pipe, the answer so far.
	pid_t check_pid;       // 0 when none
	int check_fd;          // -1 when closed
	Uint32 check_ms;       // when it started, on now_ms()'s clock: STATUS_LIMIT_MS counts
	size_t check_len;
	char answer[4096];     // at most 4095 bytes of the answer, then a NUL
};

static_assert(sizeof(State::msg) == 512 && sizeof(State::step_label) == 160 &&
	sizeof(State::last_line) == 256, "the %.511s, %.159s and %.255s cuts rely on these sizes");
constexpr size_t LINE_MAX_LEN = sizeof(State::line) - 1;  // 8191 bytes, then the NUL

constexpr const char *APP_ID = "io.brackenfold.Launcher";  // desktop entry, class, app id
constexpr unsigned CANVAS_WINDOW = 1;  // canvas(): the player's window, not a hidden canvas

extern State S;
extern SDL_Window *WIN;
extern SDL_Renderer *R;
extern int REPAINT;  // the window lost its picture (an expose, a resize): paint it anew

void reset_state();  // S as it starts; reset_limits() does the same for the limits
const char *env_or(const char *name, const char *fallback);
// Puts the launcher on a failure's screen with the message: a build's failed screen, the
// start's own (paths, the claim: a plain title, and Try Again begins again), the game's
// crashed screen, or the status query's (a plain title, and Try Again asks again). A
// build's and the game's point at the logs unless NO_LOG is added: nothing was logged
// (BUILD_UNLOGGED: a build's that never ran, or without its log). Returns 0.
enum { BUILD_FAILED, START_FAILED, GAME_CRASHED, CHECK_FAILED, NO_LOG = 16,
	BUILD_UNLOGGED = NO_LOG };
int failure(int kind, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
size_t char_cut(const char *s, size_t n);  // a cut at n bytes moved back to a character's start
void begin();
int act(unsigned action, int argc, char **argv);
int handle_event(const SDL_Event *e, int argc, char **argv);
int frame_needed();
void frame_drawn();
void loop(int argc, char **argv);
void sample(const char *word);
int shot_scale(const char *value);
int screenshot(const char *path);
int canvas(int scale = 1, unsigned flags = 0);
int want_fullscreen();
void toggle_fullscreen();

// [SECTION] paths.cpp ---------------------------------------------------------------

extern char g_share[1024];  // application data: the installer script and the recompiler
extern char g_python[1024]; // interpreter that runs the installer
extern char g_home[1024];   // per-user data: the built game, its marker, the logs
extern char g_logs[1100];   // g_home + "/logs": room for a full g_home and the suffix
extern int CLAIM[2];        // the claim's lock descriptors, -1 when none; the guard holds them

constexpr const char *LOCK_NAME = ".launcher.lock";  // the claim's lock in the data folder

int resolve_dirs();
int open_regular(int dirfd, const char *path, int flags, mode_t mode);
int open_home();
int open_logs();
int open_fresh(int dir, const char *name);
int home_in_use();
int mkdirs(const char *path);
int nearest(const char *path, char *out, size_t size);
int canonical(const char *path, char *out, size_t size);
int claim_path(const char *home, int which, char *out, size_t size);
int claim();

// [SECTION] children.cpp ------------------------------------------------------------

// A child as the launcher runs it: everything here is made before the fork, so that
// the forked child calls only async-signal-safe functions until execve.
struct Spawn {
	const char *const *argv;  // argv[0] is the program, run by its path
	char *const *envp;        // its environment
	const char *fail;         // start of the line written to fd 2 when execve fails;
	                          // the reason and a newline follow. Null: nothing written
	int in, out, err;         // made descriptors 0, 1 and 2 when >= 0
	int group;                // leads a process group of its own, from the first moment
	int orphan;               // killed when the launcher dies
};

Uint32 now_ms();  // the one clock of every child's time limit
void nap_ms(long ms);
int null_input();
pid_t spawn(const Spawn *sp, int *ran = nullptr);
void child_signals(int keep);  // in a forked child: defaults but keep, none blocked
int exited(pid_t pid);
int reap(pid_t pid, int *status);
void signal_group(pid_t pid, int sig);
void terminate(pid_t pid);
int finish_child(pid_t pid, Uint32 t0, Uint32 limit, int *st);
int guard_build(pid_t group);
void end_guard();

// [SECTION] language.cpp ------------------------------------------------------------

extern char LANG_CODE[32];  // the language of the loaded catalogue; empty: English

int choose_language();
// The player's language for one of the launcher's own texts: its translation, or the
// text itself. format_arg keeps -Wformat checking every format passed through it.
const char *tr(const char *text) __attribute__((format_arg(1)));
int same_conversions(const char *original, const char *translation);
const char *translation(Uint32 i);
void english();
int catalogue_faults(const char *path);

// [SECTION] drawing.cpp -------------------------------------------------------------

enum { ACT_NONE, ACT_PLAY, ACT_BUILD, ACT_CANCEL, ACT_RETRY, ACT_QUIT };  // ACT_NONE: unavailable

struct Button {
	const char *label;  // a string constant; the table only points at it
	int32_t action;
	int32_t x, y, w, h;
};

constexpr int NO_FOCUS = 99;  // no button chosen yet: the next bar focuses its rightmost
constexpr int FOCUS_LOGS = -2;  // the logs line of a failure screen, before the bar's first
constexpr int LOGS_PAD = 4;     // the logs line's box reaches this far past its ink

extern Button B[3];
extern int NB;
extern int FOCUS;
extern SDL_Rect LOGS_BOX;  // the logs line as last drawn, on the canvas; w 0 when none

extern const SDL_Color WHITE, SOFT, DIM;
extern TTF_Font *F_TITLE, *F_BODY, *F_SMALL, *F_BUTTON;

TTF_Font *font(int bold, int size);
void load_fonts();
int use_faces(const char *const file[2], const long index[2], const int embolden[2]);
void fit_text();
int text(TTF_Font *f, int x, int y, int wrap, SDL_Color c, const char *fmt, ...)
	__attribute__((format(printf, 6, 7)));  // returns the height drawn, in canvas pixels
// Every text meets its room in fit(): whole, or cut between characters and ended in "…".
int fit(TTF_Font *f, int width, const char *s, size_t len, int more, char *out, size_t size);
// A text wrapped at width in at most max lines, the last one ended in "…" when more follows.
int paragraph(TTF_Font *f, int x, int y, int width, int max, SDL_Color c, const char *s);
Uint32 working_ticks();  // the working screen's tick count: the cancel's, once cancelled
void buttons(int n, ...);
int hit(int x, int y);
int has_logs_line();
int on_logs(int x, int y);
int fill_width(double progress);
void sweep(Uint32 ticks, int *start, int *end);
void draw();

// [SECTION] script.cpp --------------------------------------------------------------

// A text laid out by the launcher itself rather than by SDL_ttf: a right-to-left or
// mixed text, one mirrored, one that wraps between characters (Chinese, Japanese), at
// spaces that SDL_ttf ignores (Korean) or between words without spaces (Thai), one that
// must end in "…". It is cut
// into runs, each of one direction on one line, in the order they are drawn.
constexpr int RUNS_MAX = 192;  // a 1023-byte text in lines of a few runs each

struct Run {
	int start, len;  // bytes of Layout::text
	int x, w;        // canvas pixels: left edge and width
	int line;        // from 0
	int rtl;         // shaped right to left
};

struct Layout {
	char text[1024 + 8];  // the text drawn: a 1023-byte text and room for the "…"
	Run run[RUNS_MAX];
	int runs;
	int lines;
	int height;           // of all the lines, in canvas pixels, as SDL_ttf's wrapping
	int cut;              // the text did not fit and ends in "…"
};

extern int RTL;  // the language reads right to left: every screen is drawn mirrored

void script_faces();                     // after the DejaVu faces: the language's own
Uint32 missing_letter(TTF_Font *f);      // a letter of the catalogue f lacks, or 0
void shape_as(TTF_Font *f, int rtl, const char *text, size_t n);  // null text: back
// The measures for laying out and fitting: one run shaped in its direction, one line
// as text() draws it, and where a text's graphemes end (the places it may be cut).
int run_width(TTF_Font *f, const char *text, size_t n, int rtl);
int line_width(TTF_Font *f, const char *text);
int grapheme_ends(const char *text, size_t n, int *end, int max);
// One text laid out as text() draws it at x: one line (wrap 0) fitted to x = 920, or
// lines of wrap pixels, at most max_lines of them (0: any), ending in "…" where it does
// not fit; mirrored lines end at 960 - x. 0 when SDL_ttf draws it as well by itself.
int lay_out(TTF_Font *f, const char *text, int x, int wrap, int max_lines, int mirror,
	Layout *out);

// [SECTION] installer_control.cpp ---------------------------------------------------

extern Uint32 STATUS_LIMIT_MS;    // the status query is given up after this long
extern Uint32 SHUTDOWN_LIMIT_MS;  // the grace of a child told to stop, before SIGKILL
extern Uint32 KILL_WAIT_MS;       // after that SIGKILL, how long a held pipe is waited for
extern Uint32 CHECK_GRACE_MS;     // the grace of the status query's child at a quit
extern Uint32 PUMP_LIMIT_MS;      // one pump_build call reads for at most this long
extern Uint32 CALL_LIMIT_MS;      // a desktop service's answer to a call; a late one is
                                  // still tidied away
extern unsigned long long ROOM_NEEDED;  // free bytes a first-time setup needs: "about 3 GB"

void reset_limits();
int read_limits(const char *value);
void gb_down(unsigned long long bytes, unsigned long long *whole, unsigned long long *tenths);
void install_argv(const char *argv[9], const char *mode);
void status_answer(const char *answer);
void start_status();
int pump_status();
void end_status();
void start_build();
void cancel_build();
void feed(const char *bytes, size_t n);
void interpret(const char *line);
int pump_build();
void end_build();

// [SECTION] game_launch.cpp ---------------------------------------------------------

int play(SDL_Window *win, int argc, char **argv);

// [SECTION] session.cpp -------------------------------------------------------------

extern Uint32 BUS_PROBE_MS;   // a bus's Hello is waited for this long before SDL starts

void session_start();          // before SDL_Init: the hints, each bus checked or hidden
void session_sdl_started();    // after SDL_Init: the player's bus addresses back
int session_fds(struct pollfd *p, int room);  // the buses' descriptors for the loop's wait
void session_pump();           // each turn: answers, signals, limits, the dock's figure
int session_wait_ms();         // how long the loop may sleep for session_pump's sake; -1
void session_build_started();  // the sleep lock, the dock's progress
void session_build_ended();    // the installer has exited: lock and progress go, unseen
                               // ends are told
// The logs folder dir in the file manager with its file selected (install.log,
// bkf.log); returns at once, whatever answers or does not.
void session_show_log(const char *dir, const char *file);
void session_game(int starting);  // around the game's start: no bus of its own to start
void session_end();            // the launcher ends: everything let go
size_t bus_text(char *out, size_t size, const char *in, int markup);
int file_uri(char *out, size_t size, const char *path);
int runtime_bus(char *out, size_t size, const char *runtime_dir);
int bus_entry(char *out, size_t size, const char *addr, Uint32 limit, int *why);
int dock_due(int vis, int pct, Uint32 now, int sent_vis, int sent_pct, Uint32 sent_ms);
