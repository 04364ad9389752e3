// script.cpp: every script the catalogues are written in, drawn as its readers read it.
// script_faces() picks the face for the player's language: DejaVu Sans where it has
// every letter of the catalogue, else the face fontconfig names for the language, else
// English. lay_out() cuts a text into lines and runs: ordered by the Unicode
// bidirectional algorithm (fribidi) and each run shaped in its own direction by SDL_ttf;
// Chinese and Japanese wrapped between characters but never before a closing mark or
// after an opening one, Korean at its spaces, Thai between words (libthai); "…" at a
// grapheme where a text does not fit. drawing.cpp's text() draws the runs. Start at
// script_faces(), then lay_out().

#include "launcher.h"

#include <cstring>
#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <thai/thbrk.h>
#include <thai/thwbrk.h>

// [SECTION] Globals -----------------------------------------------------------------

int RTL;

// One text taken apart: its code points, where each starts in its bytes, and what the
// layout knows of each. Static, as a frame allocates nothing: one text at a time.
constexpr int CP_MAX = (int)sizeof(Layout::text);  // a code point per byte at most
static FriBidiChar CP[CP_MAX];
static int AT[CP_MAX + 1];               // byte offset of each code point, and the end
static int NCP;
static FriBidiCharType TYPE[CP_MAX];
static FriBidiBracketType BRACKET[CP_MAX];
static FriBidiLevel LEVEL[CP_MAX];
static unsigned char CAN[CP_MAX + 1];    // a line may break before code point i: 1,
                                         // or 2 after a "/" of a path, a last resort
static unsigned char GRAPH[CP_MAX + 1];  // a grapheme starts at code point i
static unsigned char IN_PATH[CP_MAX];    // code point i is of a path that has a
                                         // right-to-left name in it
static int CAND[CP_MAX];                 // the places a line may end, for a search
static const char *TEXT;                 // the bytes that AT counts in
static char PIECE[CP_MAX];               // one run, NUL-terminated, for SDL_ttf

static ThBrk *THAI;      // libthai's word breaker, made for the first Thai text
static int THAI_TRIED;
static thwchar_t THAI_TEXT[CP_MAX + 1];
static int THAI_AT[CP_MAX];

// [SECTION] Code points -------------------------------------------------------------

// The code point at s[*i], moving *i past it. A byte that starts no valid sequence is
// one U+FFFD.
static Uint32
next_cp(const char *s, size_t n, size_t *i)
{
	unsigned char b = (unsigned char)s[*i];
	int len = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 :
		b >= 0xF0 && b < 0xF5 ? 4 : 0;
	Uint32 c = len == 1 ? b : len == 2 ? b & 0x1Fu : len == 3 ? b & 0x0Fu : b & 0x07u;
	if (len == 0 || *i + (size_t)len > n)
		len = 0;
	for (int k = 1; k < len; k++) {
		unsigned char t = (unsigned char)s[*i + (size_t)k];
		if ((t & 0xC0) != 0x80) {
			len = 0;
			break;
		}
		c = c << 6 | (t & 0x3Fu);
	}
	if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
		(len == 4 && (c < 0x10000 || c > 0x10FFFF)))
		len = 0;
	if (len == 0) {
		*i += 1;
		return 0xFFFD;
	}
	*i += (size_t)len;
	return c;
}

static void paths_left_to_right();

// Takes the first n bytes of s apart into CP, AT and TYPE.
static void
decode(const char *s, size_t n)
{
	size_t i = 0;
	TEXT = s;
	for (NCP = 0; i < n && NCP < CP_MAX; NCP++) {
		AT[NCP] = (int)i;
		CP[NCP] = next_cp(s, n, &i);
	}
	AT[NCP] = (int)i;
	fribidi_get_bidi_types(CP, NCP, TYPE);
	paths_left_to_right();
}

// Letters of the scripts that SDL_ttf breaks between any two of: Han, kana, Hangul,
// their punctuation and the full-width forms. All but Hangul break so here too.
static int
wide(Uint32 c)
{
	return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
		(c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
		(c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) ||
		(c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
		(c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
		(c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Hangul: its jamo and syllables. Korean puts spaces between words, and its lines
// break at them as Latin ones do, not between any two syllables.
static int
hangul(Uint32 c)
{
	return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3131 && c <= 0x318E) ||
		(c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7FF);
}

static int thai(Uint32 c) { return c >= 0x0E01 && c <= 0x0E5B; }
static int space(Uint32 c) { return c == ' ' || c == '\t' || c == 0x3000; }

// Spaces that HarfBuzz draws with the font's own space when the font lacks them.
static int
space_like(Uint32 c)
{
	return c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F;
}

// Characters that draw nothing: controls, zero widths, direction marks, selectors.
static int
invisible(Uint32 c)
{
	return c < 0x20 || c == 0x7F || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
		(c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF ||
		(c >= 0xFE00 && c <= 0xFE0F);
}

// Whether c is one of the characters of list, a UTF-8 text.
static int
among(const char *list, Uint32 c)
{
	char u[5] = {0};
	if (c < 0x80)
		u[0] = (char)c;
	else if (c < 0x800) {
		u[0] = (char)(0xC0 | c >> 6);
		u[1] = (char)(0x80 | (c & 0x3F));
	} else if (c < 0x10000) {
		u[0] = (char)(0xE0 | c >> 12);
		u[1] = (char)(0x80 | (c >> 6 & 0x3F));
		u[2] = (char)(0x80 | (c & 0x3F));
	} else
		return 0;
	return c != 0 && strstr(list, u) != nullptr;
}

// Never at the start of a line: closing marks, small kana, the prolonged sound mark,
// the ellipsis. Never at its end: opening marks.
static const char NO_START[] = "、。，．：；！？）」』】〕〉》〗〙〛｝］｠〟ゝゞー"
	"ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶ・…‥)]},.:;!?%’”";
static const char NO_END[] = "（「『【〔〈《〖〘〚｛［｟〝“‘([{";

// Whether code point i joins the grapheme before it: a combining mark, Thai and Lao
// SARA AM, a joiner and what follows it, a variation selector, a Hangul vowel or final.
static int
extends(int i)
{
	Uint32 c = CP[i];
	return TYPE[i] == FRIBIDI_TYPE_NSM || c == 0x0E33 || c == 0x0EB3 || c == 0x200D ||
		CP[i - 1] == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) ||
		(c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1160 && c <= 0x11FF) ||
		(c >= 0x1F3FB && c <= 0x1F3FF) || (c == '\n' && CP[i - 1] == '\r');
}

// A path inside a right-to-left sentence reads left to right as a whole, its first
// "/" included: the separators and digits of a word that has a "/" and no
// right-to-left letter take the type of a left-to-right letter, all but the brackets
// around it and the sentence's punctuation after it. A path with a right-to-left name
// in it is marked in IN_PATH instead, for levels() to embed.
static void
paths_left_to_right()
{
	memset(IN_PATH, 0, (size_t)NCP);
	for (int i = 0; i < NCP;) {
		if (space(CP[i]) || CP[i] == '\n') {
			i++;
			continue;
		}
		int j = i, slash = 0, rtl = 0;
		for (; j < NCP && !space(CP[j]) && CP[j] != '\n'; j++) {
			slash |= CP[j] == '/';
			rtl |= FRIBIDI_IS_RTL(TYPE[j]) != 0;
		}
		int a = i, b = j;
		while (a < b && among("([{\"'«“‘", CP[a]))
			a++;
		while (b > a && among(".,:;!?)]}\"'»”’…،؛؟", CP[b - 1]))
			b--;
		for (int k = a; slash && k < b; k++)
			if (rtl)
				IN_PATH[k] = 1;
			else
				TYPE[k] = FRIBIDI_TYPE_LTR;
		i = j;
	}
}

// [SECTION] Line breaks -------------------------------------------------------------

// Marks the Thai words of CP[a..b) as places to break, as libthai finds them. Without
// its dictionary Thai breaks only at spaces (and, for a word longer than the line,
// between graphemes).
static void
thai_words(int a, int b)
{
	if (!THAI_TRIED) {
		THAI_TRIED = 1;
		THAI = th_brk_new(nullptr);  // libthai's own, kept for the whole run
	}
	if (!THAI)
		return;
	for (int i = a; i < b; i++)
		THAI_TEXT[i - a] = (thwchar_t)CP[i];
	THAI_TEXT[b - a] = 0;
	int n = th_brk_wc_find_breaks(THAI, THAI_TEXT, THAI_AT, (size_t)(b - a));
	for (int k = 0; k < n; k++) {
		int i = a + THAI_AT[k];
		if (i > a && i < b && GRAPH[i])
			CAN[i] = 1;
	}
}

// Fills GRAPH and CAN for the text in CP: where graphemes start, and where a line may
// end (before code point i). A line may break after spaces, next to a Chinese or
// Japanese character (not next to a Korean one: Korean breaks at its spaces), between
// Thai words and, where nothing else fits, after a "/"; never inside a grapheme, before
// a closing mark or after an opening one.
static void
find_breaks()
{
	if (NCP < 0 || NCP > CP_MAX)
		return;  // never: decode() keeps it within; said for the compiler
	for (int i = 0; i <= NCP; i++)
		GRAPH[i] = i == 0 || i == NCP || !extends(i);
	CAN[0] = CAN[NCP] = 0;
	for (int i = 1; i < NCP; i++) {
		Uint32 prev = CP[i - 1], c = CP[i];
		int marks = among(NO_START, c) || among(NO_END, prev);
		int slash = prev == '/' && c != '/';
		int cjk = !hangul(prev) && !hangul(c) && (wide(prev) || wide(c));
		CAN[i] = GRAPH[i] && !space(c) && (space(prev) || (!marks && (cjk || slash)));
		if (CAN[i] && !space(prev) && !cjk)
			CAN[i] = 2;  // after a "/" of a path: only where the path alone does not fit
	}
	for (int i = 0; i < NCP;) {
		if (!thai(CP[i])) {
			i++;
			continue;
		}
		int j = i;
		while (j < NCP && (thai(CP[j]) || (j > i && !GRAPH[j])))
			j++;
		thai_words(i, j);
		i = j;
	}
}

// [SECTION] Shaping and measuring ---------------------------------------------------

// Sets f up to shape n bytes of text: right to left or not, and in the script of its
// first letter that needs a shaper of its own (Arabic joins only when told so); a null
// text puts f back as SDL_ttf opened it.
void
shape_as(TTF_Font *f, int rtl, const char *text, size_t n)
{
	const char *script = "Zzzz";  // none: HarfBuzz's default shaper
	for (size_t i = 0; text && i < n;) {
		Uint32 c = next_cp(text, n, &i);
		if ((c >= 0x0600 && c <= 0x08FF) || (c >= 0xFB50 && c <= 0xFDFF) ||
			(c >= 0xFE70 && c <= 0xFEFF))
			script = "Arab";
		else if (c >= 0x0590 && c <= 0x05FF)
			script = "Hebr";
		else if (thai(c))
			script = "Thai";
		else
			continue;
		break;
	}
	(void)TTF_SetFontDirection(f, rtl && text ? TTF_DIRECTION_RTL : TTF_DIRECTION_LTR);
	(void)TTF_SetFontScriptName(f, script);
}

// The width of n bytes of text as SDL_ttf draws them in one run, shaped in the
// direction given: the measure for laying out and for fitting.
int
run_width(TTF_Font *f, const char *text, size_t n, int rtl)
{
	int w = 0;
	if (!f || n == 0)
		return 0;
	if (n >= sizeof PIECE)
		n = sizeof PIECE - 1;
	memcpy(PIECE, text, n);
	PIECE[n] = '\0';
	shape_as(f, rtl, PIECE, n);
	(void)TTF_SizeUTF8(f, PIECE, &w, nullptr);
	shape_as(f, 0, nullptr, 0);
	return w;
}

// Where the graphemes of n bytes of text end, as byte offsets, at most max of them:
// the places a text may be cut without cutting a letter from its marks. Returns how
// many there are.
int
grapheme_ends(const char *text, size_t n, int *end, int max)
{
	decode(text, n);
	find_breaks();
	int k = 0;
	for (int i = 1; i <= NCP && k < max; i++)
		if (GRAPH[i])
			end[k++] = AT[i];
	return k;
}

// Forward: the levels of a paragraph, below.
static void levels(int a, int b, int mirror);
static int span_width(TTF_Font *f, int a, int b);
static int needs_layout(int mirror);

// The width of one line of text as text() draws it: SDL_ttf's own measure, or the sum
// of its shaped runs where the text is laid out here.
int
line_width(TTF_Font *f, const char *text)
{
	int w = 0;
	size_t n = strlen(text);
	if (!f || n == 0 || n >= sizeof PIECE)
		return 0;
	decode(text, n);
	if (!needs_layout(0)) {
		(void)TTF_SizeUTF8(f, text, &w, nullptr);
		return w;
	}
	levels(0, NCP, RTL);
	return span_width(f, 0, NCP);
}

// Whether the nearest letter at or before k, back to first and never past a "/" (the
// names of a path are each their own), is a right-to-left one.
static int
rtl_letter_before(int k, int first)
{
	for (int i = k; i >= first && CP[i] != '/'; i--)
		if (FRIBIDI_IS_LETTER(TYPE[i]))
			return FRIBIDI_IS_RTL(TYPE[i]) != 0;
	return 0;
}

// The paths of CP[a..b) that have a right-to-left name in them, in a right-to-left
// paragraph, read as if embedded left to right at level: their pieces in their order,
// each name right to left within, one level up; the digits after its letters two
// levels up, so that a number reads left to right in its place; the marks between two
// of them one level up.
static void
embed_paths(int a, int b, FriBidiLevel level)
{
	for (int i = a; i < b;) {
		if (!IN_PATH[i]) {
			i++;
			continue;
		}
		int j = i;
		while (j < b && IN_PATH[j])
			j++;
		for (int k = i; k < j; k++) {
			FriBidiCharType t = TYPE[k];
			int next = k + 1;
			while (next < j && !FRIBIDI_IS_LETTER(TYPE[next]) && !FRIBIDI_IS_NUMBER(TYPE[next]))
				next++;
			int left = rtl_letter_before(k, i), right = next < j && rtl_letter_before(next, i);
			int up = FRIBIDI_IS_LETTER(t) ? FRIBIDI_IS_RTL(t) != 0 :
				FRIBIDI_IS_NUMBER(t) ? 2 * left : left && right;
			LEVEL[k] = (FriBidiLevel)(level + up);
		}
		i = j;
	}
}

// Resolves the levels of the paragraph CP[a..b): its direction from its first strong
// letter, else right to left on a mirrored screen and left to right on another.
static void
levels(int a, int b, int mirror)
{
	FriBidiParType dir = mirror ? FRIBIDI_PAR_WRTL : FRIBIDI_PAR_WLTR;
	FriBidiLevel base = mirror ? 1 : 0;
	if (b <= a)
		return;
	fribidi_get_bracket_types(CP + a, b - a, TYPE + a, BRACKET + a);
	if (!fribidi_get_par_embedding_levels_ex(TYPE + a, BRACKET + a, b - a, &dir, LEVEL + a))
		memset(LEVEL + a, base, (size_t)(b - a));
	// The white space that ends a line takes the paragraph's level (rule L1); every
	// line here ends at a space it drops, so the paragraph's end is the one that counts.
	FriBidiLevel par = FRIBIDI_DIR_TO_LEVEL(dir);
	for (int i = b - 1; i >= a && (space(CP[i]) || TYPE[i] == FRIBIDI_TYPE_BN); i--)
		LEVEL[i] = par;
	if (par & 1)
		embed_paths(a, b, (FriBidiLevel)(par + 1));
}

// The end of CP[a..b) without the spaces it ends in.
static int
trimmed(int a, int b)
{
	while (b > a && space(CP[b - 1]))
		b--;
	return b;
}

// The width of CP[a..b), one run per stretch of one level.
static int
span_width(TTF_Font *f, int a, int b)
{
	int w = 0;
	for (int i = a; i < b;) {
		int j = i;
		while (j < b && LEVEL[j] == LEVEL[i])
			j++;
		w += run_width(f, TEXT + AT[i], (size_t)(AT[j] - AT[i]), LEVEL[i] & 1);
		i = j;
	}
	return w;
}

// The last of CAND[0..n) where the line from a, and extra pixels after it, fit the
// room; -1 when not even the first does. The widths grow with the end.
static int
last_fit(TTF_Font *f, int a, int n, int room, int extra)
{
	int lo = 0, hi = n - 1, best = -1;
	while (lo <= hi) {
		int mid = lo + (hi - lo) / 2;
		if (span_width(f, a, trimmed(a, CAND[mid])) + extra <= room) {
			best = mid;
			lo = mid + 1;
		} else
			hi = mid - 1;
	}
	return best;
}

// The end of the line that starts at a in a paragraph that ends at b: the last place to
// break whose line fits the room; where none fits, the last "/" of a path that does (a
// path longer than the line), else the last grapheme (a word longer than the line),
// and at least one grapheme.
static int
line_end(TTF_Font *f, int a, int b, int room)
{
	if (span_width(f, a, trimmed(a, b)) <= room)
		return b;
	int n, k = -1;
	for (int tier = 1; tier <= 2 && k < 0; tier++) {
		n = 0;
		for (int i = a + 1; i < b; i++)
			if (CAN[i] && CAN[i] <= tier)
				CAND[n++] = i;
		k = last_fit(f, a, n, room, 0);
	}
	if (k >= 0)
		return CAND[k];
	n = 0;
	for (int i = a + 1; i <= b; i++)
		if (GRAPH[i])
			CAND[n++] = i;
	k = last_fit(f, a, n, room, 0);
	return k >= 0 ? CAND[k] : n ? CAND[0] : b;
}

// Where the line from a must be cut so that it and a "…" fit the room: at the end of
// its last grapheme that does, with the spaces before it dropped; a when none does.
static int
cut_for_ellipsis(TTF_Font *f, int a, int b, int room, int ellipsis)
{
	int n = 0;
	for (int i = a + 1; i <= b; i++)
		if (GRAPH[i])
			CAND[n++] = i;
	int k = last_fit(f, a, n, room, ellipsis);
	return k >= 0 ? trimmed(a, CAND[k]) : a;
}

// [SECTION] Layout ------------------------------------------------------------------

// Appends the runs of the line CP[a..b) to out, in the order they are drawn: one per
// stretch of one level, stretches reversed from the highest level down to the lowest
// odd one (rule L2), and placed from x, or ending at right on a mirrored screen.
static void
place_line(TTF_Font *f, int a, int b, int line, int x, int right, int mirror, Layout *out)
{
	FriBidiLevel level[RUNS_MAX] = {};
	int first = out->runs, top = 0, low = 127;
	b = trimmed(a, b);
	for (int i = a; i < b && out->runs < RUNS_MAX;) {
		int j = i;
		while (j < b && LEVEL[j] == LEVEL[i])
			j++;
		Run *r = &out->run[out->runs];
		r->start = AT[i];
		r->len = AT[j] - AT[i];
		r->rtl = LEVEL[i] & 1;
		r->w = run_width(f, TEXT + AT[i], (size_t)r->len, r->rtl);
		r->line = line;
		level[out->runs - first] = LEVEL[i];
		top = LEVEL[i] > top ? LEVEL[i] : top;
		low = (LEVEL[i] & 1) && LEVEL[i] < low ? LEVEL[i] : low;
		out->runs++;
		i = j;
	}
	int n = out->runs - first;
	for (int lev = top; lev >= low && lev > 0; lev--) {
		for (int i = 0; i < n;) {
			if (level[i] < lev) {
				i++;
				continue;
			}
			int j = i;
			while (j < n && level[j] >= lev)
				j++;
			for (int p = i, q = j - 1; p < q; p++, q--) {
				Run t = out->run[first + p];
				out->run[first + p] = out->run[first + q];
				out->run[first + q] = t;
				FriBidiLevel u = level[p];
				level[p] = level[q];
				level[q] = u;
			}
			i = j;
		}
	}
	int width = 0;
	for (int i = first; i < out->runs; i++)
		width += out->run[i].w;
	int at = mirror ? right - width : x;
	for (int i = first; i < out->runs; i++) {
		out->run[i].x = at;
		at += out->run[i].w;
	}
}

// Whether the text in CP needs this layout rather than SDL_ttf's own: on a mirrored
// screen, with a letter of a right-to-left script, or of one whose lines SDL_ttf breaks
// wrongly.
static int
needs_layout(int mirror)
{
	if (mirror)
		return 1;
	for (int i = 0; i < NCP; i++)
		if (wide(CP[i]) || thai(CP[i]) || FRIBIDI_IS_RTL(TYPE[i]) ||
			FRIBIDI_IS_EXPLICIT(TYPE[i]) || FRIBIDI_IS_ISOLATE(TYPE[i]))
			return 1;
	return 0;
}

// Ends the text at code point at with a "…": the bytes, the code points and the
// levels of its paragraph from pstart.
static void
end_in_ellipsis(Layout *out, int pstart, int at, int mirror)
{
	snprintf(out->text + AT[at], sizeof out->text - (size_t)AT[at], "\u2026");
	decode(out->text, strlen(out->text));
	find_breaks();
	levels(pstart, NCP, mirror);
	out->cut = 1;
}

// Lays out one text of f, as text() draws it at x: one line cut to the room up to
// x = 920 (wrap 0), or lines of at most wrap pixels, each paragraph (a line feed ends
// one) broken where its script allows. A text that does not fit (one line too long, or
// more than max_lines lines when that is not 0) ends in "…" at a grapheme. On a
// mirrored screen the lines end at 960 - x instead of starting at x. Returns 0, with
// nothing laid out, when SDL_ttf draws the text as well by itself: a left-to-right
// text of scripts it breaks right, not mirrored.
int
lay_out(TTF_Font *f, const char *text, int x, int wrap, int max_lines, int mirror,
	Layout *out)
{
	out->runs = out->lines = out->height = out->cut = 0;
	size_t n = strlen(text);
	if (!f || n == 0 || n >= sizeof out->text - 4)
		return 0;
	decode(text, n);
	if (!needs_layout(mirror))
		return 0;
	memcpy(out->text, text, n + 1);
	decode(out->text, n);
	find_breaks();
	int room = wrap ? wrap : 920 - x, right = 960 - x;
	int ellipsis = run_width(f, "\u2026", 3, 0);
	if (!wrap)
		max_lines = 1;
	for (int a = 0; a <= NCP && room > 0;) {
		int pend = a;
		if (wrap)
			while (pend < NCP && CP[pend] != '\n')
				pend++;
		else
			pend = NCP;
		levels(a, pend, mirror);
		int pstart = a;
		do {
			int e = wrap ? line_end(f, a, pend, room) : pend;
			int last = max_lines && out->lines == max_lines - 1;
			if (last && (e < pend || pend < NCP || span_width(f, a, trimmed(a, e)) > room)) {
				int cut = cut_for_ellipsis(f, a, pend, room, ellipsis);
				end_in_ellipsis(out, pstart, cut, mirror);
				e = pend = NCP;
			}
			place_line(f, a, e, out->lines, x, right, mirror, out);
			out->lines++;
			a = e;
		} while (a < pend);
		if (pend >= NCP || (max_lines && out->lines >= max_lines))
			break;
		a = pend + 1;  // past the line feed
	}
	if (out->lines)
		out->height = (out->lines - 1) * TTF_FontLineSkip(f) + TTF_FontHeight(f);
	return 1;
}

// [SECTION] The face for a language -------------------------------------------------

// The first letter of the catalogue's texts (and of the "…" that fitting adds) that f
// lacks, or 0 when it has them all.
Uint32
missing_letter(TTF_Font *f)
{
	if (!TTF_GlyphIsProvided32(f, 0x2026))
		return 0x2026;
	int has_space = TTF_GlyphIsProvided32(f, ' ') != 0;
	const char *t;
	for (Uint32 k = 0; (t = translation(k)); k++) {
		size_t n = strlen(t);
		for (size_t i = 0; i < n;) {
			Uint32 c = next_cp(t, n, &i);
			if (invisible(c) || (space_like(c) && has_space))
				continue;
			if (!TTF_GlyphIsProvided32(f, c))
				return c;
		}
	}
	return 0;
}

// Whether a font of fontconfig's has every letter of the catalogue's texts and "…".
static int
has_every_letter(const FcCharSet *cs)
{
	if (!FcCharSetHasChar(cs, 0x2026))
		return 0;
	const char *t;
	for (Uint32 k = 0; (t = translation(k)); k++) {
		size_t n = strlen(t);
		for (size_t i = 0; i < n;) {
			Uint32 c = next_cp(t, n, &i);
			if (!invisible(c) && !(space_like(c) && FcCharSetHasChar(cs, ' ')) &&
				!FcCharSetHasChar(cs, c))
				return 0;
		}
	}
	return 1;
}

// Asks fontconfig for the best sans-serif face of the language lang (its tag: "zh-cn"),
// regular or bold, that has every letter of the catalogue: its file, its index in a
// collection, and whether it must be made bold (a family without a bold cut). The
// family the language is known to read best in comes first where it is installed:
// fontconfig's own rules would rank by the locale's language too, and give a Japanese
// catalogue the Chinese forms of its characters under a Chinese locale. Returns 1 when
// there is one.
static int
ask(const char *lang, const char *family, int bold, char *file, size_t size, long *index,
	int *embolden)
{
	FcPattern *p = FcPatternCreate();
	if (!p)
		return 0;
	if (family)
		(void)FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
	(void)FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8 *>("sans-serif"));
	(void)FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8 *>(lang));
	(void)FcPatternAddInteger(p, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
	(void)FcConfigSubstitute(nullptr, p, FcMatchPattern);
	FcDefaultSubstitute(p);
	FcResult r;
	FcFontSet *set = FcFontSort(nullptr, p, FcTrue, nullptr, &r);
	int found = 0;
	for (int i = 0; set && i < set->nfont && !found; i++) {
		FcPattern *m = FcFontRenderPrepare(nullptr, p, set->fonts[i]);
		FcChar8 *path;
		FcCharSet *cs;
		int ix = 0;
		FcBool emb = FcFalse;
		if (m && FcPatternGetString(m, FC_FILE, 0, &path) == FcResultMatch &&
			FcPatternGetCharSet(m, FC_CHARSET, 0, &cs) == FcResultMatch &&
			has_every_letter(cs)) {
			(void)FcPatternGetInteger(m, FC_INDEX, 0, &ix);
			(void)FcPatternGetBool(m, FC_EMBOLDEN, 0, &emb);
			int k = snprintf(file, size, "%s", reinterpret_cast<const char *>(path));
			if (k > 0 && (size_t)k < size) {
				*index = ix;
				*embolden = emb == FcTrue;
				found = 1;
			}
		}
		if (m)
			FcPatternDestroy(m);
	}
	if (set)
		FcFontSetDestroy(set);
	FcPatternDestroy(p);
	return found;
}

// Whether the language of a catalogue ("ar", "he_IL") is written right to left.
static int
right_to_left(const char *lang)
{
	static const char *const RTL_LANGUAGES[] = {"ar", "fa", "he", "ur", "ps", "yi", "dv",
		"ckb", "sd", "ug"};
	size_t n = strcspn(lang, "_");
	for (const char *l : RTL_LANGUAGES)
		if (strlen(l) == n && !strncmp(lang, l, n))
			return 1;
	return 0;
}

// The face that brings a language's letters, for the line that says it is missing.
static void
hint(const char *lang, const char **family, const char **package)
{
	static const char *const HINTS[][3] = {
		{"zh_TW", "Noto Sans CJK TC", "fonts-noto-cjk"},
		{"zh", "Noto Sans CJK SC", "fonts-noto-cjk"},
		{"ja", "Noto Sans CJK JP", "fonts-noto-cjk"},
		{"ko", "Noto Sans CJK KR", "fonts-noto-cjk"},
		{"th", "Loma", "fonts-thai-tlwg"},
	};
	*family = *package = nullptr;
	for (const auto &h : HINTS)
		if (!strncmp(lang, h[0], strlen(h[0]))) {
			*family = h[1];
			*package = h[2];
			return;
		}
}

// Chooses the faces for the catalogue that choose_language() loaded, once the DejaVu
// Sans faces are open. DejaVu stays wherever it has every letter of the catalogue, and
// then fontconfig is never asked: with more fonts installed it would name another face
// even for English. Otherwise fontconfig's best face for the language that has them
// all draws every screen at the same sizes. Where there is none, the player gets
// English, and standard error one line on what would bring the language.
void
script_faces()
{
	RTL = LANG_CODE[0] && right_to_left(LANG_CODE);
	if (!LANG_CODE[0] || !F_BODY)
		return;
	if (!missing_letter(F_BODY) && (!F_TITLE || !missing_letter(F_TITLE)))
		return;

	char tag[sizeof LANG_CODE];
	for (size_t i = 0; i < sizeof tag; i++) {
		char c = LANG_CODE[i];
		tag[i] = c == '_' ? '-' : c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
	}
	static char file[2][1100];
	long index[2] = {0, 0};
	int embolden[2] = {0, 0};
	const char *const files[2] = {file[0], file[1]};
	const char *family, *package;
	hint(LANG_CODE, &family, &package);
	if (ask(tag, family, 0, file[0], sizeof file[0], &index[0], &embolden[0])) {
		if (!ask(tag, family, 1, file[1], sizeof file[1], &index[1], &embolden[1])) {
			memcpy(file[1], file[0], sizeof file[1]);  // the regular cut, made bold
			index[1] = index[0];
			embolden[1] = 1;
		}
		if (use_faces(files, index, embolden)) {
			if (!missing_letter(F_BODY) && F_TITLE && !missing_letter(F_TITLE))
				return;
			(void)use_faces(nullptr, nullptr, nullptr);
		}
	}

	if (family)
		fprintf(stderr, "launcher: no installed font has the letters of the %s "
			"translation; English is shown. %s (Debian's %s) brings them\n", LANG_CODE,
			family, package);
	else
		fprintf(stderr, "launcher: no installed font has the letters of the %s "
			"translation; English is shown\n", LANG_CODE);
	english();
	RTL = 0;
}
