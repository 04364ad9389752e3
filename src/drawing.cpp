// drawing.cpp: everything the launcher paints. draw() repaints the whole 960x600 canvas
// from the state record on every call, immediate mode: background bands, title, the
// body of the current screen, then the button bar that the body declared with buttons().
// Every text goes through text(), which renders, uploads and frees it within the call.

#include "launcher.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// [SECTION] Globals -----------------------------------------------------------------

Button B[3];
int NB;
int FOCUS;
SDL_Rect LOGS_BOX;

const SDL_Color WHITE = {255, 255, 255, 255};
const SDL_Color SOFT = {225, 220, 245, 255};
const SDL_Color DIM = {190, 185, 215, 255};

TTF_Font *F_TITLE;
TTF_Font *F_BODY;
TTF_Font *F_SMALL;
TTF_Font *F_BUTTON;

static const SDL_Color GOLD = {255, 204, 51, 255};  // progress fill and focus ring

// [SECTION] Fonts and text ----------------------------------------------------------

// The four faces: where each lives, its cut and its size at 1x.
static const struct {
	TTF_Font **f;
	int bold, size;
} FACES[] = {{&F_TITLE, 1, 40}, {&F_BODY, 0, 24}, {&F_SMALL, 0, 16}, {&F_BUTTON, 1, 24}};

// Text is rendered at the output's scale when the output is larger than the canvas (a
// HiDPI output, a large window, fullscreen): there the scaled faces draw, while the 1x
// faces still measure, so that the layout, the letterbox and hit testing stay in canvas
// pixels and the same at every scale.
static float SCALE = 1;                 // output pixels per canvas pixel; 1 at 960x600
static TTF_Font *SCALED[4];             // FACES at SCALE, or null at 1x
static char FACE_FILE[2][1100];         // the files the regular and the bold faces came from
static long FACE_INDEX[2];              // the face's index in its file (a collection)
static int FACE_STYLE[2];               // TTF_STYLE_BOLD for a bold made from a regular cut
static int MIRROR;                      // the screen being drawn is mirrored: right to left
static Layout LAID;                     // the text that text() lays out itself

// Opens one font file, face index of a collection, without blocking on what the path
// names: only a regular file is read (a FIFO there would hold the launcher for ever,
// even through SIGTERM). A dpi of 0 opens it at 1x.
static TTF_Font *
open_font(const char *path, long index, int size, unsigned dpi)
{
	int fd = open_regular(AT_FDCWD, path, O_RDONLY, 0);
	if (fd < 0)
		return nullptr;
	FILE *f = fdopen(fd, "rb");
	if (!f) {
		(void)close(fd);
		return nullptr;
	}
	SDL_RWops *rw = SDL_RWFromFP(f, SDL_TRUE);
	if (!rw) {
		(void)fclose(f);
		return nullptr;
	}
	// The font owns the stream from here, or closes it.
	if (dpi)
		return TTF_OpenFontIndexDPIRW(rw, 1, size, index, dpi, dpi);
	return index ? TTF_OpenFontIndexRW(rw, 1, size, index) : TTF_OpenFontRW(rw, 1, size);
}

// Returns the first DejaVu Sans face that opens, BKF_FONTS first. Each call searches on
// its own, so the regular and bold faces may come from different directories. A path
// that does not fit is skipped, never cut: a cut path names another file.
TTF_Font *
font(int bold, int size)
{
	static const char *dirs[] = {
		nullptr,  // BKF_FONTS, rewritten at every call
		"/usr/share/fonts/dejavu",
		"/usr/share/fonts/truetype/dejavu",
		"/usr/share/fonts/TTF",
		"/usr/share/fonts/dejavu-sans-fonts",
		nullptr,
	};
	char path[sizeof FACE_FILE[0]];

	dirs[0] = env_or("BKF_FONTS", "/usr/share/fonts/dejavu");
	for (const char **d = dirs; *d; d++) {
		int n = snprintf(path, sizeof path, "%s/%s", *d,
			bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf");
		if (n <= 0 || (size_t)n >= sizeof path)
			continue;
		TTF_Font *f = open_font(path, 0, size, 0);
		if (f) {
			memcpy(FACE_FILE[bold != 0], path, sizeof path);
			FACE_INDEX[bold != 0] = 0;
			FACE_STYLE[bold != 0] = TTF_STYLE_NORMAL;
			return f;
		}
	}
	return nullptr;
}

void
load_fonts()
{
	for (const auto &face : FACES)
		*face.f = font(face.bold, face.size);
	if (!F_BODY)
		fputs("launcher: no DejaVu Sans font found; text will be missing\n", stderr);
	script_faces();  // a language whose letters DejaVu Sans lacks: a face of its own
}

// Draws every screen with the regular face file[0] and the bold file[1], each at its
// index in a collection and made bold where embolden says, at the sizes of FACES, in
// place of DejaVu Sans; null files: DejaVu Sans again. Returns 1 when all four opened;
// otherwise the faces stay as they were.
int
use_faces(const char *const file[2], const long index[2], const int embolden[2])
{
	TTF_Font *f[4] = {};
	int all = 1;
	for (size_t i = 0; i < 4; i++) {
		int b = FACES[i].bold;
		f[i] = file ? open_font(file[b], index[b], FACES[i].size, 0) : font(b, FACES[i].size);
		all = all && f[i];
	}
	if (!all) {
		for (TTF_Font *g : f)
			if (g)
				TTF_CloseFont(g);
		return 0;
	}
	for (size_t i = 0; i < 4; i++) {
		if (*FACES[i].f)
			TTF_CloseFont(*FACES[i].f);
		*FACES[i].f = f[i];
	}
	for (int b = 0; file && b < 2; b++) {
		snprintf(FACE_FILE[b], sizeof FACE_FILE[b], "%s", file[b]);
		FACE_INDEX[b] = index[b];
		FACE_STYLE[b] = embolden[b] ? TTF_STYLE_BOLD : TTF_STYLE_NORMAL;
	}
	for (size_t i = 0; i < 4; i++)
		TTF_SetFontStyle(*FACES[i].f, FACE_STYLE[FACES[i].bold]);
	for (TTF_Font *&g : SCALED) {  // fit_text() opens them anew
		if (g)
			TTF_CloseFont(g);
		g = nullptr;
	}
	SCALE = 1;
	return 1;
}

// Follows the renderer's output: at a new scale the scaled faces are opened anew from
// the files the 1x ones came from. Called before a frame is drawn.
void
fit_text()
{
	int w = 960, h = 600;
	if (!R || SDL_GetRendererOutputSize(R, &w, &h) != 0)
		return;
	float s = fminf((float)w / 960.0f, (float)h / 600.0f);
	if (!(s > 1.0f))
		s = 1.0f;  // a smaller output: the renderer shrinks the 1x picture
	if (s == SCALE)
		return;
	for (TTF_Font *&f : SCALED) {
		if (f)
			TTF_CloseFont(f);
		f = nullptr;
	}
	SCALE = s;
	if (s == 1.0f)
		return;
	unsigned dpi = (unsigned)lroundf(72.0f * s);  // SDL_ttf's 1x is 72 dots an inch
	for (size_t i = 0; i < sizeof FACES / sizeof FACES[0]; i++) {
		int b = FACES[i].bold;
		if (*FACES[i].f)
			SCALED[i] = open_font(FACE_FILE[b], FACE_INDEX[b], FACES[i].size, dpi);
		if (SCALED[i])
			TTF_SetFontStyle(SCALED[i], FACE_STYLE[b]);
	}
}

// The face that draws f's texts at the output's scale, and that scale.
static TTF_Font *
drawing_face(TTF_Font *f, float *scale)
{
	*scale = 1.0f;
	if (SCALE == 1.0f)
		return f;
	for (size_t i = 0; i < sizeof FACES / sizeof FACES[0]; i++)
		if (*FACES[i].f == f && SCALED[i]) {
			*scale = SCALE;
			return SCALED[i];
		}
	return f;
}

constexpr int NO_CUT = 1 << 20;  // a limit no text reaches

// Copies a rendered text onto the canvas with its top left corner at x, y, raised by
// lift of the surface's pixels, cut where x = limit starts. At a scale above 1 the
// surface holds output pixels and is placed in canvas coordinates, texel for pixel.
static void
put(SDL_Surface *s, int x, int y, int lift, float k, int limit)
{
	SDL_Texture *t = SDL_CreateTextureFromSurface(R, s);
	if (t && k == 1.0f) {
		int w = s->w, h = s->h;
		if (limit - x < w)
			w = limit - x;
		if (w > 0) {
			SDL_Rect src = {0, 0, w, h}, dst = {x, y - lift, w, h};
			(void)SDL_RenderCopy(R, t, &src, &dst);
		}
	} else if (t) {
		// The renderer multiplies the rectangle by the scale and cuts each of its
		// numbers to a whole pixel: a width of exactly w / k could come out a pixel
		// short, and a column would be dropped. Half a pixel more ends on w itself. A
		// cut line ends where x = limit starts on the output.
		int w = s->w;
		int room = (int)((float)limit * k) - (int)((float)x * k);
		if (room < w)
			w = room;
		if (w > 0) {
			SDL_Rect src = {0, 0, w, s->h};
			SDL_FRect dst = {(float)x, (float)y - (float)lift / k, ((float)w + 0.5f) / k,
				((float)s->h + 0.5f) / k};
			(void)SDL_RenderCopyF(R, t, &src, &dst);
		}
	}
	if (t)
		SDL_DestroyTexture(t);
}

// How far SDL_ttf moved the baseline down in s, the surface it rendered of piece in c
// with face as it is set up now: a glyph that rises above the face's ascent (a mark stacked
// on a tall letter: أُ) makes the surface taller at the top. The underline stands at the
// same distance below the baseline in every surface, so the row where it starts tells,
// against the one where it starts under a space (a surface of the face's own height).
// 0 for a surface of the face's height, and where it cannot be told.
static int
baseline_drop(TTF_Font *face, const char *piece, SDL_Color c, SDL_Surface *s)
{
	if (s->h <= TTF_FontHeight(face))
		return 0;
	int style = TTF_GetFontStyle(face);
	TTF_SetFontStyle(face, style | TTF_STYLE_UNDERLINE);  // changes no glyph
	SDL_Surface *u = TTF_RenderUTF8_Blended(face, piece, c);
	SDL_Surface *space = TTF_RenderUTF8_Blended(face, " ", c);
	TTF_SetFontStyle(face, style);
	int row = -1, row0 = -1;
	if (u && u->w == s->w && u->h >= s->h && u->format->BytesPerPixel == 4 &&
		s->format->BytesPerPixel == 4) {
		for (int y = 0; y < s->h && row < 0; y++) {
			const Uint32 *a = reinterpret_cast<const Uint32 *>(
				static_cast<const Uint8 *>(s->pixels) + (size_t)y * (size_t)s->pitch);
			const Uint32 *b = reinterpret_cast<const Uint32 *>(
				static_cast<const Uint8 *>(u->pixels) + (size_t)y * (size_t)u->pitch);
			for (int x = 0; x < s->w; x++)
				if ((a[x] >> 24) != (b[x] >> 24)) {
					row = y;
					break;
				}
		}
	}
	if (space && space->format->BytesPerPixel == 4)
		for (int y = 0; y < space->h && row0 < 0; y++) {
			const Uint32 *a = reinterpret_cast<const Uint32 *>(
				static_cast<const Uint8 *>(space->pixels) + (size_t)y * (size_t)space->pitch);
			for (int x = 0; x < space->w; x++)
				if (a[x] >> 24) {
					row0 = y;
					break;
				}
		}
	if (u)
		SDL_FreeSurface(u);
	if (space)
		SDL_FreeSurface(space);
	return row > row0 && row0 >= 0 ? row - row0 : 0;
}

// Draws the runs that lay_out() made of a text: each shaped in its own direction by
// face, on its line of f's line skip, all of a line on one baseline. Returns the
// height of the lines.
static int
put_runs(TTF_Font *f, TTF_Font *face, float k, int y, SDL_Color c)
{
	char piece[sizeof LAID.text];
	int skip = TTF_FontLineSkip(f);
	for (int i = 0; i < LAID.runs; i++) {
		const Run *r = &LAID.run[i];
		memcpy(piece, LAID.text + r->start, (size_t)r->len);
		piece[r->len] = '\0';
		shape_as(face, r->rtl, piece, (size_t)r->len);
		SDL_Surface *s = TTF_RenderUTF8_Blended(face, piece, c);
		int drop = s ? baseline_drop(face, piece, c, s) : 0;
		shape_as(face, 0, nullptr, 0);
		if (s) {
			put(s, r->x, y + r->line * skip, drop, k, NO_CUT);
			SDL_FreeSurface(s);
		}
	}
	return LAID.height;
}

// Draws one formatted UTF-8 text with its top left corner at x, y. A wrap width of 0
// draws one line, cut at x = 920 at its natural size; any other width wraps there.
// A text that SDL_ttf cannot lay out right by itself (right to left, mirrored, wrapped
// between characters or words without spaces) is laid out by lay_out(), and one line
// of it too long for its room ends in "…". At a scale above 1 the text is rendered at
// the output's resolution and placed in canvas coordinates, texel for pixel.
int
text(TTF_Font *f, int x, int y, int wrap, SDL_Color c, const char *fmt, ...)
{
	char buf[1024];
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	if (!f || !buf[0])
		return 0;

	float k;
	TTF_Font *face = drawing_face(f, &k);
	if (lay_out(f, buf, x, wrap, 0, MIRROR, &LAID))
		return put_runs(f, face, k, y, c);
	SDL_Surface *s = wrap
		? TTF_RenderUTF8_Blended_Wrapped(face, buf, c, (Uint32)lroundf((float)wrap * k))
		: TTF_RenderUTF8_Blended(face, buf, c);
	if (!s)
		return 0;
	int height = (int)lroundf((float)s->h / k);
	put(s, x, y, 0, k, wrap ? NO_CUT : 920);
	SDL_FreeSurface(s);
	return height;
}

// [SECTION] Fitting text to its room -----------------------------------------------

static int
blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r';
}

// Where the character after the one at i starts (a stray byte counts as one).
static size_t
next_char(const char *s, size_t i, size_t n)
{
	for (i++; i < n && ((unsigned char)s[i] & 0xc0) == 0x80; i++) {
	}
	return i;
}

// The first k bytes of s, the blanks at their end left out, then "…", into out.
static void
cut_at(const char *s, size_t k, char *out)
{
	while (k > 0 && blank(s[k - 1]))
		k--;
	memcpy(out, s, k);
	memcpy(out + k, "\u2026", sizeof "\u2026");
}

static int
width_in(TTF_Font *f, const char *s)
{
	int w = 0;
	(void)TTF_SizeUTF8(f, s, &w, nullptr);
	return w;
}

// Fits len bytes of s into width pixels of f, into out (size bytes, at least 4): the
// text whole when it fits and nothing follows it (more is 0), else its longest start
// that fits with "…" after it, cut between two characters, without the blanks before
// the "…" (nothing at all when not even the "…" fits). Returns 1 when it cut. Every
// text the screens draw meets its room here.
int
fit(TTF_Font *f, int width, const char *s, size_t len, int more, char *out, size_t size)
{
	if (len > size - 1)
		len = char_cut(s, size - 1);  // text() would cut it there too
	memcpy(out, s, len);
	out[len] = '\0';
	if (!f || (!more && width_in(f, out) <= width))
		return 0;
	// The longest start that fits with its "…": a search over the characters' starts.
	size_t room = size - sizeof "\u2026";
	size_t lo = 0, hi = len < room ? len : room;
	while (lo < hi) {
		size_t mid = lo + (hi - lo + 1) / 2;
		while (mid > lo && ((unsigned char)s[mid] & 0xc0) == 0x80)
			mid--;
		if (mid == lo && (mid = next_char(s, lo, len)) > hi)
			break;
		cut_at(s, mid, out);
		if (width_in(f, out) <= width)
			lo = mid;
		else
			hi = mid - 1;
	}
	cut_at(s, lo, out);
	if (width_in(f, out) > width)
		out[0] = '\0';
	return 1;
}

// The first line of s wrapped at width in f, broken as the library's own wrapping
// breaks it: the most characters that fit, cut after the last blank among them, at a
// line feed, or else inside a word. Returns its length without the blanks that end
// it; *next is where the next line starts.
static size_t
first_line(TTF_Font *f, const char *s, int width, const char **next)
{
	int extent = 0, count = 0;
	if (TTF_MeasureUTF8(f, s, width, &extent, &count) != 0 || count < 1)
		count = 1;
	size_t n = strlen(s), i = 0, cut = 0;
	for (int k = 0; i < n && k < count; k++) {
		char c = s[i];
		i = next_char(s, i, n);
		if (c == '\n') {
			*next = s + i;
			for (i--; i > 0 && blank(s[i - 1]); i--) {
			}
			return i;
		}
		if (blank(c))
			cut = i;
	}
	if (i < n && cut)
		i = cut;
	*next = s + i;
	while (i > 0 && blank(s[i - 1]))
		i--;
	return i;
}

// Draws s in f wrapped at width from (x, y), in at most max lines: a text of more loses
// the rest, and the last line shown ends in "…". Returns the lines it took.
int
paragraph(TTF_Font *f, int x, int y, int width, int max, SDL_Color c, const char *s)
{
	if (!f)
		return 0;
	float k;
	TTF_Font *face = drawing_face(f, &k);
	if (lay_out(f, s, x, width, max, MIRROR, &LAID)) {  // a script SDL_ttf cannot break
		(void)put_runs(f, face, k, y, c);
		return LAID.lines;
	}
	int skip = TTF_FontLineSkip(f), n = 0;
	char line[1024];
	while (*s && n < max) {
		const char *next;
		size_t len = first_line(f, s, width, &next);
		(void)fit(f, width, s, len, n == max - 1 && *next, line, sizeof line);
		text(f, x, y + n * skip, 0, c, "%s", line);
		n++;
		s = next;
	}
	return n;
}

// Draws one line of s in f from (x, y), fitted to width.
static void
one_line(TTF_Font *f, int x, int y, int width, SDL_Color c, const char *s)
{
	if (!f)
		return;
	float k;
	TTF_Font *face = drawing_face(f, &k);
	if (lay_out(f, s, x, width, 1, MIRROR, &LAID)) {  // right to left, or "…" at a grapheme
		(void)put_runs(f, face, k, y, c);
		return;
	}
	char line[1024];
	(void)fit(f, width, s, strlen(s), 0, line, sizeof line);
	text(f, x, y, 0, c, "%s", line);
}

// [SECTION] Button bar --------------------------------------------------------------

static void
measure(const char *label, int *w, int *h)
{
	*w = *h = 0;
	if (F_BUTTON) {
		(void)TTF_SizeUTF8(F_BUTTON, label, w, h);
		*w = line_width(F_BUTTON, label);  // shaped, as it is drawn
	}
}

// Declares the bar: n pairs of a label and an action code, leftmost first, laid out
// from the right edge 912 leftwards. A button of ACT_NONE is there but unavailable. B holds three; a larger n keeps the first three
// pairs, and n <= 0 leaves an empty bar with the focus untouched.
void
buttons(int n, ...)
{
	constexpr int cap = (int)(sizeof B / sizeof B[0]);
	Button list[cap] = {};
	va_list ap;

	NB = 0;
	if (n <= 0)
		return;
	if (n > cap)
		n = cap;
	va_start(ap, n);
	for (int i = 0; i < n; i++) {
		list[i].label = va_arg(ap, const char *);
		list[i].action = va_arg(ap, int);
	}
	va_end(ap);

	int right = 912;
	for (int i = n - 1; i >= 0; i--) {
		int lw, lh;
		measure(list[i].label, &lw, &lh);
		list[i].w = (lw < 116 ? 116 : lw) + 64;
		list[i].h = 64;
		list[i].x = right - list[i].w;
		list[i].y = 488;
		right = list[i].x - 20;
	}
	for (int i = 0; RTL && i < n; i++)  // mirrored: the forward button on the left
		list[i].x = 960 - list[i].x - list[i].w;
	memcpy(B, list, sizeof list[0] * (size_t)n);
	NB = n;
	if (FOCUS >= NB)
		FOCUS = NB - 1;
}

int
hit(int x, int y)
{
	for (int i = 0; i < NB; i++) {
		const Button *b = &B[i];
		if (b->x <= x && x < b->x + b->w && b->y <= y && y < b->y + b->h)
			return i;
	}
	return -1;
}

static void
fill(int x, int y, int w, int h, SDL_Color c)
{
	SDL_Rect r = {MIRROR ? 960 - x - w : x, y, w, h};
	(void)SDL_SetRenderDrawColor(R, c.r, c.g, c.b, c.a);
	(void)SDL_RenderFillRect(R, &r);
}

// [SECTION] The logs line -----------------------------------------------------------

// Whether the screen shows where the logs are: the failure screens of a build or of
// the game. A failure that is no build's (a path, the claim) has nothing in the logs.
// Drawing and input both ask here, so that the line and its action come and go together.
int
has_logs_line()
{
	return (S.state == FAILED || S.state == CRASHED) && S.logs && !S.start_failed &&
		g_logs[0] && !(S.state == CRASHED && S.game_log_why[0]);
}

// Whether a canvas point lies on the logs line as last drawn.
int
on_logs(int x, int y)
{
	const SDL_Rect *r = &LOGS_BOX;
	return r->w > 0 && r->x <= x && x < r->x + r->w && r->y <= y && y < r->y + r->h;
}

// Draws the logs line at y, in at most room lines, and keeps its box for the pointer:
// its ink's width (the whole wrap width once it wraps) and its lines' height, a few
// pixels more on every side. The focused line is ringed in gold as a focused button is,
// the ring outside that box.
static void
logs_line(int y, int room)
{
	char line[1200];
	static_assert(sizeof line > sizeof g_logs + 64, "room for the logs line and its words");
	// TRANSLATORS: %s is a folder.
	snprintf(line, sizeof line, tr("The logs are in %s"), g_logs);
	int skip = F_SMALL ? TTF_FontLineSkip(F_SMALL) : 0;
	int lines = paragraph(F_SMALL, 48, y, 864, room, DIM, line);
	int h = lines * skip, w = line_width(F_SMALL, line);
	if (w > 864 || lines > 1)
		w = 864;
	if (h <= 0)
		h = skip;
	SDL_Rect box = {48 - LOGS_PAD, y - LOGS_PAD, w + 2 * LOGS_PAD, h + 2 * LOGS_PAD};
	if (FOCUS == FOCUS_LOGS) {
		fill(box.x - 2, box.y - 2, box.w + 4, 2, GOLD);
		fill(box.x - 2, box.y + box.h, box.w + 4, 2, GOLD);
		fill(box.x - 2, box.y, 2, box.h, GOLD);
		fill(box.x + box.w, box.y, 2, box.h, GOLD);
	}
	if (MIRROR)
		box.x = 960 - box.x - box.w;
	LOGS_BOX = box;
}

static void
paint_bar()
{
	for (int i = 0; i < NB; i++) {
		const Button *b = &B[i];
		SDL_Color label;
		if (b->action == ACT_NONE) {
			fill(b->x, b->y, b->w, b->h, {60, 50, 100, 200});
			label = DIM;
		} else if (i == FOCUS) {
			fill(b->x - 4, b->y - 4, b->w + 8, b->h + 8, GOLD);
			fill(b->x, b->y, b->w, b->h, {250, 250, 250, 255});
			label = {40, 30, 80, 255};
		} else {
			fill(b->x, b->y, b->w, b->h, {60, 50, 100, 200});
			label = {255, 255, 255, 255};
		}
		int lw, lh;
		measure(b->label, &lw, &lh);
		text(F_BUTTON, b->x + (b->w - lw) / 2, b->y + (b->h - lh) / 2, 0, label, "%s",
			b->label);
	}
}

// [SECTION] Screens -----------------------------------------------------------------

// How the canvas lies on the renderer's output: with bars beside it (an output of
// another shape), and how many canvas pixels each band must reach into the next so that
// no seam shows where band edges fall between output pixels (a scale that is not a whole
// number of pixels a band's 4): one output pixel's worth, so one canvas pixel above 1x
// and more below it.
static void
on_output(int *bars, int *overlap)
{
	int w = 960, h = 600;
	(void)SDL_GetRendererOutputSize(R, &w, &h);
	float sx = (float)w / 960.0f, sy = (float)h / 600.0f, s = fminf(sx, sy);
	float band = 4.0f * s;
	*bars = fabsf(sx - sy) > 0.0005f;
	*overlap = fabsf(band - roundf(band)) > 0.001f && s > 0.0f ?
		(int)ceilf(1.0f / fminf(s, 1.0f) - 0.001f) : 0;
}

// 150 bands of 4 pixels; the order of the double operations fixes the exact colours.
// At a scale that is no whole number the renderer rounds each band's edges on its own,
// which would leave a seam of the clear colour between two: there each band reaches
// overlap pixels into the next, which paints over it. The last one reaches past the
// canvas, where the viewport cuts it off: at its own height it would end an output row
// short.
static SDL_Color
band_colour(int y)
{
	double t = y / 600.0, u = t - 0.5;
	if (t < 0.5)
		return {(Uint8)(int)(64 + 2 * (86 * t)), (Uint8)(int)(56 + 2 * (14 * t)),
			(Uint8)(int)(140 + 2 * (-10 * t)), 255};
	return {(Uint8)(int)(150 - 2 * (120 * u)), (Uint8)(int)(70 - 2 * (36 * u)),
		(Uint8)(int)(130 - 2 * (60 * u)), 255};
}

static void
background(int overlap)
{
	for (int y = 0; y < 600; y += 4)
		fill(0, y, 960, 4 + overlap, band_colour(y));
}

// Width of the determinate fill. A fill past the canvas looks the same however long it
// is, so the product is bounded in double before it is cut to an int.
int
fill_width(double progress)
{
	double w = progress * 864;
	if (w > 960)
		w = 960;
	return (int)w;
}

// The indeterminate sweep at a tick count: the segment from start to end (none when
// they are equal) of the track. It moves a pixel every 4 ms, 4320 ms a sweep: it grows
// out of the left end, runs 216 pixels long, and shrinks into the right end.
void
sweep(Uint32 ticks, int *start, int *end)
{
	unsigned f = ticks / 4 % 1080;
	*start = f >= 216 ? (int)f - 216 : 0;
	*end = f <= 864 ? (int)f : 864;
}

// The tick count the working screen shows: the moment of a cancel, from then on.
Uint32
working_ticks()
{
	return S.cancelled ? S.cancel_ms : SDL_GetTicks();
}

// The gap between two texts on a line, or a text and a button's ring.
static constexpr int GAP = 24;

static void
working()
{
	char clock[32];
	Uint32 now = working_ticks(), e = now - S.started_ms;
	snprintf(clock, sizeof clock, "%u:%02u", e / 60000, e / 1000 % 60);
	int w = 0;
	if (F_BODY)
		(void)TTF_SizeUTF8(F_BODY, clock, &w, nullptr);

	char step[1024];
	if (S.steps)
		// TRANSLATORS: the build's step; the last %s is the installer's own label.
		snprintf(step, sizeof step, tr("Step %d of %d: %s"), S.step, S.steps, S.step_label);
	else
		snprintf(step, sizeof step, "%s", S.step_label);
	one_line(F_BODY, 48, 112, 912 - w - GAP - 48, WHITE, step);
	text(F_BODY, 912 - w, 112, 0, DIM, "%s", clock);

	fill(48, 160, 864, 14, {30, 24, 60, 255});
	if (S.progress >= 0) {
		// The software renderer paints an empty rectangle one pixel wide: skip it.
		int fw = fill_width(S.progress);
		if (fw > 0)
			fill(48, 160, fw, 14, GOLD);
	} else {
		int start, end;
		sweep(now, &start, &end);
		if (start < end)
			fill(48 + start, 160, end - start, 14, GOLD);
	}

	one_line(F_SMALL, 48, 196, 864, DIM, S.last_line);
	// Once cancelled, Cancel is unavailable until the build has ended.
	// TRANSLATORS: a button that stops the build. Button labels must be short.
	buttons(1, tr("Cancel"), S.cancelled ? ACT_NONE : ACT_CANCEL);
	// The line ends a gap before the button's ring; the bar is laid out in the screen's
	// own direction, the texts before they are mirrored.
	int cancel_x = MIRROR ? 960 - B[0].x - B[0].w : B[0].x;
	one_line(F_SMALL, 48, 510, cancel_x - 4 - GAP - 48, DIM, S.cancelled
		// TRANSLATORS: under the progress bar, beside the Cancel button, from the moment
		// the player cancelled until the build has stopped (up to some seconds).
		? tr("Cancelling\u2026")
		// TRANSLATORS: under the progress bar, beside the Cancel button: keep it short.
		: tr("You can leave it running; it needs no help."));
}

static const char *
title()
{
	if (S.state == CHECKING || S.state == READY || S.state == CRASHED || S.start_failed ||
		(S.state == FAILED && S.check_failed))
		return "Brackenfold";
	// TRANSLATORS: the title of a first-time setup; "Brackenfold" is the game's name.
	return S.needs_disc ? tr("Set up Brackenfold") : tr("Updating Brackenfold");
}

// The failure screens: the message in at most MSG_LINES lines from y = 112, then the
// line about the logs at 222, or lower under a message of more than three lines, in
// what is left above the bar's focus ring (at 484) and a gap.
static constexpr int MSG_LINES = 10;
static constexpr int BELOW_END = 484 - 8;

static void
failed()
{
	int lines = paragraph(F_BODY, 48, 112, 864, MSG_LINES, WHITE, S.msg);
	int skip = F_BODY ? TTF_FontLineSkip(F_BODY) : 0, small = F_SMALL ?
		TTF_FontLineSkip(F_SMALL) : 0;
	int y = 222 + (lines > 3 ? (lines - 3) * skip : 0);
	int room = small > 0 ? (BELOW_END - y) / small : 0;
	if (S.state == CRASHED && S.game_log_why[0]) {
		char below[1024];
		// TRANSLATORS: on the crashed screen, in place of where the logs are; %s says why,
		// in the system's words.
		snprintf(below, sizeof below, tr("The game's log could not be written: %s."),
			S.game_log_why);
		(void)paragraph(F_SMALL, 48, y, 864, room > 0 ? room : 1, DIM, below);
	} else if (has_logs_line()) {
		logs_line(y, room > 0 ? room : 1);
	}
	if (S.state == FAILED)
		buttons(2, tr("Quit"), ACT_QUIT,
			// TRANSLATORS: a button: run the build (or the check) again.
			tr("Try Again"), ACT_RETRY);
	else if (S.rebuild)
		buttons(2, tr("Quit"), ACT_QUIT, tr("Build"), ACT_BUILD);
	else
		buttons(2, tr("Quit"), ACT_QUIT,
			// TRANSLATORS: a button: start the game again after it crashed.
			tr("Play Again"), ACT_PLAY);
}

void
draw()
{
	// At an output of another shape than the canvas's, the bars beside it are black.
	int bars, overlap;
	on_output(&bars, &overlap);
	if (bars) {
		(void)SDL_SetRenderDrawColor(R, 0, 0, 0, 255);
		(void)SDL_RenderClear(R);
	}
	background(overlap);
	LOGS_BOX = {0, 0, 0, 0};
	MIRROR = RTL;  // the screen's own texts and fills; the bar is laid out mirrored
	one_line(F_TITLE, 48, 48, 864, WHITE, title());

	switch (S.state) {
	case CHECKING:
		// TRANSLATORS: shown while the launcher asks whether the game is built.
		one_line(F_BODY, 48, 112, 864, SOFT, tr("Checking the game\u2026"));
		NB = 0;
		break;
	case SETUP:
		text(F_BODY, 48, 112, 864, SOFT,
			tr("The game is built on this computer, once, before its first run. It "
			   "downloads the game's disc image and its 2.0 patch (630 MB), then builds "
			   "the game from them.\n\nThat takes 10 to 20 minutes and about 3 GB of "
			   "space."));
		// TRANSLATORS: a button that ends the launcher. Button labels must be short.
		buttons(2, tr("Quit"), ACT_QUIT,
			// TRANSLATORS: a button: download the game's files, then build the game.
			tr("Download and Build"), ACT_BUILD);
		break;
	case UPDATE:
		text(F_BODY, 48, 112, 864, SOFT,
			tr("This version needs the game rebuilt, which takes a few minutes. Your "
			   "parks and saves are kept."));
		buttons(2, tr("Quit"), ACT_QUIT,
			// TRANSLATORS: a button, a verb: build the game again.
			tr("Build"), ACT_BUILD);
		break;
	case WORKING:
		working();
		break;
	case FAILED:
	case CRASHED:
		failed();
		break;
	case READY:
		// TRANSLATORS: one line; 1.5.6 is the game's version.
		one_line(F_BODY, 48, 112, 864, SOFT, tr("Ready to play. Version 1.5.6."));
		buttons(2, tr("Quit"), ACT_QUIT,
			// TRANSLATORS: a button, a verb: start the game.
			tr("Play"), ACT_PLAY);
		break;
	default:
		break;
	}
	MIRROR = 0;
	// The focus on a logs line that has gone (the screen changed under it) moves to
	// the button that came after the line.
	if (FOCUS == FOCUS_LOGS && !has_logs_line())
		FOCUS = NB > 0 ? 0 : NO_FOCUS;
	paint_bar();
}
