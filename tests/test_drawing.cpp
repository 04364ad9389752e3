// test_drawing.cpp: the canvas that draw() paints, read back pixel by pixel and held to
// what each part should look like: the background bands and the button faces as literal
// colours and rectangles, the bar's layout, hit test and focus, text() and its cuts by
// the region each text inks, the canvas on larger outputs of every shape, every screen
// with and without fonts. The working screen, which reads the clock, is in
// test_drawing_working.cpp.

#include "support.h"

#include <climits>
#include <cmath>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace bkf;

namespace {

// [SECTION] Background --------------------------------------------------------------

class Bands : public Canvas {};

// The literal table holds the colours the description names, the three rows where the
// double arithmetic falls just below a whole number among them.
TEST_F(Bands, TableAgreesWithTheNamedRows)
{
	struct Row {
		int y;
		Rgb c;
	} rows[] = {
		{0, {64, 56, 140}},
		{296, {148, 69, 130}},
		{300, {150, 70, 130}},
		{460, {85, 50, 98}},  // 86 in exact arithmetic
		{480, {77, 48, 94}},  // 78
		{500, {69, 46, 90}},  // 70
		{596, {31, 34, 70}},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(::testing::Message() << "band y = " << r.y);
		EXPECT_EQ(BANDS[r.y / 4], r.c);
	}
}

// The canvas is the table, band for band and edge to edge, whatever the last frame left.
TEST_F(Bands, CanvasIsTheTable)
{
	fonts_off();
	(void)SDL_SetRenderDrawColor(R, 255, 0, 255, 255);
	(void)SDL_RenderClear(R);
	S.state = CHECKING;
	draw();
	grab();
	flat_bands();
	expect_texts("bands", {});
}

// [SECTION] Button bar ----------------------------------------------------------------

class Bar : public Canvas {};

// Declares a bar of n buttons from the first n (up to 4) labels and actions.
void
declare(int n, const char *const *l, const int *a)
{
	switch (n) {
	case 1:
		buttons(1, l[0], a[0]);
		break;
	case 2:
		buttons(2, l[0], a[0], l[1], a[1]);
		break;
	case 3:
		buttons(3, l[0], a[0], l[1], a[1], l[2], a[2]);
		break;
	case 4:
		buttons(4, l[0], a[0], l[1], a[1], l[2], a[2], l[3], a[3]);
		break;
	default:
		buttons(n);
		break;
	}
}

// The bar's layout, the one place the tests write it out: faces 64 high at y = 488, each
// as wide as its label and 64 more (180 at the least), laid from the right edge at 912
// leftwards with 20 between them. The screens' looks take their faces from the bar
// draw() declared (B) on the strength of this table.
TEST_F(Bar, LayoutRunsFromTheRightEdgeLeftwards)
{
	const int W = label_width("Download and Build") + 64;  // the one wide label here
	ASSERT_GT(W, 180) << "\"Download and Build\" should be wider than 116";
	ASSERT_LT(label_width("Quit"), 116);
	struct Row {
		const char *what;
		int n;
		const char *labels[4];
		int nb;
		std::vector<SDL_Rect> faces;
	};
	const Row rows[] = {
		{"one short", 1, {"Cancel"}, 1, {{732, 488, 180, 64}}},
		{"two short", 2, {"Quit", "Play"}, 2, {{532, 488, 180, 64}, {732, 488, 180, 64}}},
		{"wide right", 2, {"Quit", "Download and Build"}, 2,
			{{912 - W - 20 - 180, 488, 180, 64}, {912 - W, 488, W, 64}}},
		{"wide left", 2, {"Download and Build", "Quit"}, 2,
			{{732 - 20 - W, 488, W, 64}, {732, 488, 180, 64}}},
		{"three", 3, {"A", "B", "C"}, 3,
			{{332, 488, 180, 64}, {532, 488, 180, 64}, {732, 488, 180, 64}}},
		{"four keep three", 4, {"A", "B", "C", "D"}, 3,
			{{332, 488, 180, 64}, {532, 488, 180, 64}, {732, 488, 180, 64}}},
		{"none", 0, {}, 0, {}},
		{"negative", -1, {}, 0, {}},
	};
	const int actions[4] = {ACT_QUIT, ACT_BUILD, ACT_PLAY, ACT_RETRY};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		buttons(2, "Stale", 9, "Stale", 9);
		FOCUS = 0;
		declare(row.n, row.labels, actions);
		ASSERT_EQ(NB, row.nb);
		for (int i = 0; i < row.nb; i++) {
			SCOPED_TRACE(::testing::Message() << "button " << i);
			EXPECT_STREQ(B[i].label, row.labels[i]);
			EXPECT_EQ(B[i].action, actions[i]);
			EXPECT_EQ(B[i].x, row.faces[i].x);
			EXPECT_EQ(B[i].y, row.faces[i].y);
			EXPECT_EQ(B[i].w, row.faces[i].w);
			EXPECT_EQ(B[i].h, row.faces[i].h);
		}
		EXPECT_EQ(FOCUS, 0);
		EXPECT_EQ(hit(800, 500), row.nb ? row.nb - 1 : -1);
	}
}

// Faces are half-open; ring and gap belong to no button.
TEST_F(Bar, HitOnEdgesGapAndRing)
{
	buttons(2, "Quit", ACT_QUIT, "Play", ACT_PLAY);  // [532, 712) and [732, 912) x [488, 552)
	struct Row {
		int x, y, want;
	} rows[] = {
		{532, 488, 0}, {711, 551, 0}, {620, 520, 0},          // corners and middle
		{531, 520, -1}, {712, 520, -1},                       // left of it, its right edge
		{620, 487, -1}, {620, 552, -1},                       // above it, its bottom edge
		{720, 520, -1}, {731, 520, -1},                       // the gap
		{732, 488, 1}, {911, 551, 1}, {912, 520, -1},         // the right button
		{910, 485, -1}, {914, 520, -1}, {800, 554, -1},       // on the focus ring
		{729, 520, -1}, {-1, -1, -1}, {INT_MIN, INT_MAX, -1}, // far away
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(::testing::Message() << "point (" << r.x << ", " << r.y << ")");
		EXPECT_EQ(hit(r.x, r.y), r.want);
	}
	NB = 0;  // the checking screen: the stale entries are not hit
	EXPECT_EQ(hit(620, 520), -1);
	NB = -1;
	EXPECT_EQ(hit(620, 520), -1);
}

TEST_F(Bar, FocusIsClampedIntoTheBar)
{
	struct Row {
		int before, n, after;
	} rows[] = {
		{99, 2, 1}, {99, 1, 0}, {1, 1, 0}, {0, 2, 0}, {1, 2, 1}, {2, 2, 1},
		{99, 3, 2}, {-1, 2, -1}, {99, 0, 99}, {1, 0, 1}, {99, -1, 99}, {99, 4, 2},
	};
	const char *labels[4] = {"A", "B", "C", "D"};
	const int actions[4] = {1, 2, 3, 4};
	for (const Row &r : rows) {
		SCOPED_TRACE(::testing::Message() << "FOCUS " << r.before << ", " << r.n << " buttons");
		FOCUS = r.before;
		declare(r.n, labels, actions);
		EXPECT_EQ(FOCUS, r.after);
	}
}

// The literal face table is 60, 50, 100 at alpha 200 over each band of the bar, to
// within the renderer's rounding (it cuts each of the two terms).
TEST_F(Bar, FaceTableIsTheTranslucentFaceOverTheBands)
{
	for (int i = 0; i < 16; i++) {
		SCOPED_TRACE(::testing::Message() << "band y = " << 488 + 4 * i);
		Rgb band = BANDS[(488 + 4 * i) / 4], got = FACE_OVER[i];
		auto mix = [](int s, int d) { return (s * 200 + d * 55) / 255.0; };
		EXPECT_NEAR(got.r, mix(60, band.r), 2);
		EXPECT_NEAR(got.g, mix(50, band.g), 2);
		EXPECT_NEAR(got.b, mix(100, band.b), 2);
	}
}

// On the ready screen: the focused button gold-ringed and light with a dark label, the
// other translucent and dark with a white one; a focus outside the bar marks none.
TEST_F(Bar, FocusedAndUnfocusedColours)
{
	struct Row {
		const char *what;
		int focus;
		bool quit, play;  // focused
	} rows[] = {
		{"focus 99", 99, false, true},
		{"focus 0", 0, true, false},
		{"focus -1", -1, false, false},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		S.state = READY;
		FOCUS = r.focus;
		draw();
		grab();
		expect_look(r.what, {
			{title("Brackenfold"),
				{&F_BODY, 48, 112, 0, RGB_SOFT, "Ready to play. Version 1.5.6."}},
			{{LEFT_FACE, "Quit", r.quit}, {RIGHT_FACE, "Play", r.play}},
		});
	}
}

// [SECTION] text() --------------------------------------------------------------------

class Text : public Canvas {};

const char LONG_LINE[] =
	"Step 7 of 7: Compiling the recompiled sources of the whole game, one after another";

// A single line keeps its left part up to x = 920 at its natural size: it is the same
// line drawn wrapped, which is never cut, left of 920, and nothing of it lands at 920 or
// right of it.
TEST_F(Text, SingleLineIsCutAt920)
{
	std::string blocks;  // ink in every column, so that a cut one pixel off shows
	for (int i = 0; i < 80; i++)
		blocks += "\u2588";
	struct Row {
		const char *name, *line;
		int x;
	};
	std::vector<Row> rows;
	for (int x : {48, 300, 919, 920, 950, -40}) {
		rows.push_back({"line", LONG_LINE, x});
		rows.push_back({"blocks", blocks.c_str(), x});
	}
	for (const Row &r : rows) {
		std::string what = std::string(r.name) + " at x = " + std::to_string(r.x);
		SCOPED_TRACE(what);
		ASSERT_GT(r.x + width_of(F_BODY, r.line), 920) << "the line must be wider than its room";
		blank();
		text(F_BODY, r.x, 300, 4000, WHITE, "%s", r.line);
		grab();
		keep();
		blank();
		text(F_BODY, r.x, 300, 0, WHITE, "%s", r.line);
		grab();
		flat_clear(RGB_BLACK);
		expect_texts(what.c_str(), {{&F_BODY, r.x, 300, 0, RGB_WHITE, r.line}});
		int left = differ(PX, KEPT, {0, 0, 920, 600});
		int beyond = differ(KEPT, PX, {920, 0, 40, 600});
		EXPECT_EQ(left, 0) << "not the uncut line left of 920; got " << save(what.c_str())
			<< ", uncut " << save((what + "-uncut").c_str(), KEPT);
		EXPECT_GT(beyond, 0) << "the uncut line should reach past 920";
		if (!strcmp(r.name, "blocks") && r.x < 920) {  // they reach the cut
			EXPECT_NE(px(919, 310) & 0xffffff, 0u) << "cut before 919; got " << save(what.c_str());
		}
	}
}

TEST_F(Text, WrappedTextIsNotCut)
{
	blank();
	text(F_BODY, 600, 300, 500, WHITE, "%s", LONG_LINE);
	grab();
	flat_clear(RGB_BLACK);
	expect_texts("wrapped", {{&F_BODY, 600, 300, 500, RGB_WHITE, LONG_LINE, 3}});
	int ink = 0;
	for (int y = 300; y < 384; y++)
		for (int x = 920; x < 960; x++)
			ink += (px(x, y) & 0xffffff) != 0;
	EXPECT_GT(ink, 0) << "a wrapped line should reach past 920; got " << save("wrapped");
}

TEST_F(Text, NothingDrawnForAnEmptyTextOrNoFont)
{
	blank();
	text(F_BODY, 48, 112, 0, WHITE, "%s", "");
	text(F_BODY, 48, 112, 864, WHITE, "%s", "");
	text(F_BODY, 48, 112, 0, WHITE, "%.0s", "cut to nothing");
	text(nullptr, 48, 112, 0, WHITE, "%s", "no font");
	text(nullptr, 48, 112, 864, WHITE, "%s", "no font");
	grab();
	flat_clear(RGB_BLACK);
	expect_texts("empty", {});
}

// Outside texts reach the canvas as characters, "%" included: the line is as wide as
// the text itself measures.
TEST_F(Text, PercentInAnArgumentIsDrawn)
{
	for (const char *s : {"100%s%n", "%d%%%x", "%"}) {
		SCOPED_TRACE(s);
		blank();
		text(F_BODY, 48, 300, 0, WHITE, "%s", s);
		grab();
		flat_clear(RGB_BLACK);
		expect_texts(s, {{&F_BODY, 48, 300, 0, RGB_WHITE, s}});
	}
}

// The formatted text is cut to its first 1023 bytes: after 1021 blanks, bytes 1022 and
// 1023 ("ab") are drawn and what follows them is not.
TEST_F(Text, LongTextIsCutTo1023Bytes)
{
	std::string blanks(1021, ' ');
	std::string s = blanks + "ab" + "cdefghij";
	int x = 100 - width_of(F_SMALL, blanks.c_str());
	blank();
	text(F_SMALL, x, 300, 0, WHITE, "%s", s.c_str());
	grab();
	flat_clear(RGB_BLACK);
	expect_texts("1023 bytes", {{&F_SMALL, 100, 300, 0, RGB_WHITE, "ab"}});
}

// [SECTION] Fitting text to its room ---------------------------------------------------

class Fit : public Canvas {};

const char ELLIPSIS[] = "\u2026";

// The long texts of every field: plain words, accented words, and a 300-byte path
// without a blank to break at.
std::string
long_path()
{
	std::string p = "/home/player/.local/share/brackenfold/";
	while (p.size() < 300)
		p += "recompiled";
	return p.substr(0, 300);
}

const char LONG_ASCII[] = "Compiling the recompiled sources of the whole game, one file "
	"after another, until every part of it has been built and linked";
const char LONG_ACCENTS[] = "Téléchargement de l'image disque du jeu et de son correctif : "
	"vérification, décompression, génération des fichiers à réécrire, déjà à moitié";

bool
ends_in_ellipsis(const std::string &s)
{
	return s.size() >= 3 && s.compare(s.size() - 3, 3, ELLIPSIS) == 0;
}

bool
valid_utf8(const std::string &s)
{
	for (size_t i = 0; i < s.size();) {
		unsigned char c = (unsigned char)s[i];
		size_t n = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 :
			(c & 0xf8) == 0xf0 ? 4 : 0;
		if (!n || i + n > s.size())
			return false;
		for (size_t k = 1; k < n; k++)
			if (((unsigned char)s[i + k] & 0xc0) != 0x80)
				return false;
		i += n;
	}
	return true;
}

// fit(): a text that fits comes back whole; one too long (or with more after it) comes
// back as its longest start, cut between two characters and without the blanks before
// it, that fits with "…" after it: one character more would not fit.
TEST_F(Fit, LongestStartThatFitsWithAnEllipsis)
{
	std::string path = long_path();
	struct {
		const char *what;
		TTF_Font **font;
		int width;
		std::string s;
		int more;
		bool cut;
	} rows[] = {
		{"fits", &F_BODY, 864, "Checking the game", 0, false},
		{"fits, more follows", &F_BODY, 864, "Checking the game", 1, true},
		{"title, ASCII", &F_TITLE, 864, LONG_ASCII, 0, true},
		{"title, accented", &F_TITLE, 864, LONG_ACCENTS, 0, true},
		{"title, path", &F_TITLE, 864, path, 0, true},
		{"body, accented, narrow", &F_BODY, 200, LONG_ACCENTS, 0, true},
		{"small, path", &F_SMALL, 864, path, 0, true},
		{"blanks before the cut", &F_BODY, 160, "Compiling          the game", 0, true},
		{"room for nothing", &F_BODY, 5, LONG_ASCII, 0, true},
		{"invalid UTF-8", &F_BODY, 300, std::string(200, '\xff'), 0, true},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		char out[1024];
		memset(out, 'X', sizeof out);
		EXPECT_EQ(fit(*r.font, r.width, r.s.c_str(), r.s.size(), r.more, out, sizeof out),
			r.cut ? 1 : 0);
		std::string got = out;
		EXPECT_LT(got.size(), sizeof out);
		if (!r.cut) {
			EXPECT_EQ(got, r.s);
			continue;
		}
		EXPECT_LE(width_of(*r.font, out), r.width) << got;
		if (got.empty()) {
			EXPECT_GT(width_of(*r.font, ELLIPSIS), r.width) << "room for the ellipsis";
			continue;
		}
		ASSERT_TRUE(ends_in_ellipsis(got)) << got;
		std::string head = got.substr(0, got.size() - 3);
		EXPECT_EQ(r.s.compare(0, head.size(), head), 0) << "not a start of the text: " << got;
		EXPECT_TRUE(!valid_utf8(r.s) || valid_utf8(got)) << "cut inside a character: " << got;
		EXPECT_TRUE(head.empty() || head.back() != ' ') << "a blank before the ellipsis";
		// One character more, blanks and all, no longer fits.
		size_t next = head.size();
		while (next < r.s.size() && r.s[next] == ' ')
			next++;
		if (next < r.s.size() && !r.more) {
			size_t end = next + 1;
			while (end < r.s.size() && ((unsigned char)r.s[end] & 0xc0) == 0x80)
				end++;
			std::string more = r.s.substr(0, end) + ELLIPSIS;
			EXPECT_GT(width_of(*r.font, more.c_str()), r.width) << "stopped short: " << got;
		}
	}
}

// The message's lines break where the library's own wrapping breaks them, pixel for
// pixel, and a text of more lines than its room loses the rest, its last line shown
// ending in "…".
TEST_F(Fit, ParagraphBreaksAsTheLibraryWraps)
{
	std::string path = long_path();
	const char *texts[] = {
		"The disc image did not download: the server could not be reached.",
		"The installer stopped: a message long enough to wrap over more lines than fit "
			"above the logs line, which then moves down by the lines the message has past "
			"three, so that the player can always read where the logs are kept.",
		LONG_ACCENTS,
		"Setting up needs about 3 GB of free space; /home/player/.local/share has 67 MB free.",
		"Two paragraphs.\n\nThe second one, after an empty line.",
	};
	for (const char *t : texts) {
		SCOPED_TRACE(t);
		blank();
		int h = text(F_BODY, 48, 112, 864, WHITE, "%s", t);
		grab();
		keep();
		blank();
		int lines = paragraph(F_BODY, 48, 112, 864, 40, WHITE, t);
		grab();
		EXPECT_EQ(lines * TTF_FontLineSkip(F_BODY), h);
		expect_same("paragraph", KEPT, "wrapped", PX, "paragraph");
	}
	std::string many, nine;
	for (int i = 1; i <= 14; i++)
		many += "line " + std::to_string(i) + "\n";
	for (int i = 1; i <= 9; i++)
		nine += "line " + std::to_string(i) + "\n";
	blank();
	EXPECT_EQ(paragraph(F_BODY, 48, 112, 864, 10, WHITE, many.c_str()), 10);
	grab();
	keep();
	blank();
	EXPECT_EQ(paragraph(F_BODY, 48, 112, 864, 10, WHITE, nine.c_str()), 9);
	text(F_BODY, 48, 112 + 9 * TTF_FontLineSkip(F_BODY), 0, WHITE, "%s", "line 10\u2026");
	grab();
	expect_same("ten of fourteen lines", KEPT, "ten", PX, "nine and the tenth");
}

// Every field with a long text, ASCII, accented or a 300-byte path: the picture is the
// one with the field short everywhere it must stay clear: the clock and the gap before
// it beside the step line, the canvas right of the content's edge (912), and the button
// bar under the message and the logs line.
TEST_F(Fit, LongTextsKeepTheirNeighboursClear)
{
	std::string path = long_path(), wall(511, 'W');
	std::string many;
	for (int i = 1; i <= 30; i++)
		many += "line\n";
	struct Field {
		const char *name;
		int state;
		void (*set)(const char *);
	} fields[] = {
		{"step line", WORKING,
			[](const char *t) { snprintf(S.step_label, sizeof S.step_label, "%.159s", t); }},
		{"last line", WORKING,
			[](const char *t) { snprintf(S.last_line, sizeof S.last_line, "%.255s", t); }},
		{"message", FAILED, [](const char *t) { snprintf(S.msg, sizeof S.msg, "%.511s", t); }},
		{"logs line", FAILED, [](const char *t) { snprintf(g_logs, sizeof g_logs, "%s", t); }},
		{"crash's log", CRASHED, [](const char *t) {
			snprintf(S.game_log_why, sizeof S.game_log_why, "%.127s", t);
		}},
	};
	const std::string texts[] = {LONG_ASCII, LONG_ACCENTS, path, wall, many};
	for (const Field &f : fields) {
		for (const std::string &t : texts) {
			std::string what = std::string(f.name) + ", " + t.substr(0, 12);
			SCOPED_TRACE(what);
			auto draw_with = [&](const char *v) {
				reset_state();
				S.state = f.state;
				S.logs = 1;
				S.progress = 0.5;
				S.started_ms = SDL_GetTicks() - 754000;
				snprintf(S.step_label, sizeof S.step_label, "%s", "Compiling");
				snprintf(S.msg, sizeof S.msg, "%s", "Short.");
				snprintf(g_logs, sizeof g_logs, "%s", "/home/player/logs");
				f.set(v);
				FOCUS = NO_FOCUS;
				draw();
				grab();
			};
			draw_with("x");
			keep();
			draw_with(t.c_str());
			int clock = 912 - width_of(F_BODY, "12:34");
			std::vector<SDL_Rect> clear = {{912, 0, 48, 600}, {0, 480, 960, 120}};
			if (f.state == WORKING)
				clear.push_back({clock - 24, 100, 960 - (clock - 24), 50});
			for (const SDL_Rect &r : clear)
				EXPECT_EQ(differ(PX, KEPT, r), 0) << "(" << r.x << ", " << r.y << ", " << r.w
					<< ", " << r.h << ") is not clear; got " << save(what.c_str());
		}
	}
}

// [SECTION] Outputs larger than the canvas -------------------------------------------

// The canvas on an output of another size, as a window of that size on the software
// renderer shows it: the window is resized and the text faces follow. The frame is read
// off the window's surface, the whole output with the bars beside the canvas.
class Output : public Canvas {
protected:
	int w = 960, h = 600;
	float k = 1;  // output pixels a canvas pixel
	SDL_Surface *out = nullptr;

	void TearDown() override
	{
		resize(960, 600);  // every other test draws at 960x600
	}

	void resize(int ow, int oh)
	{
		SDL_SetWindowSize(WIN, ow, oh);
		SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
		fit_text();
		ASSERT_EQ(SDL_GetRendererOutputSize(R, &w, &h), 0) << SDL_GetError();
		ASSERT_EQ(w, ow);
		ASSERT_EQ(h, oh);
		k = fminf((float)w / 960.0f, (float)h / 600.0f);
	}

	// Ends the frame and reads the output into out.
	void read()
	{
		ASSERT_EQ(SDL_RenderFlush(R), 0) << SDL_GetError();
		out = SDL_GetWindowSurface(WIN);
		ASSERT_NE(out, nullptr) << SDL_GetError();
		ASSERT_EQ(out->w, w);
		ASSERT_TRUE(out->format->format == SDL_PIXELFORMAT_RGB888 ||
			out->format->format == SDL_PIXELFORMAT_ARGB8888)
			<< SDL_GetPixelFormatName(out->format->format);
	}

	Rgb at(int x, int y) const
	{
		return rgb_of(static_cast<const Uint32 *>(out->pixels)[(size_t)y * (size_t)out->pitch /
			4 + (size_t)x]);
	}

	// The rectangle of the output's pixels that are brighter than dark (a faint edge's
	// texel may blend to black) within r, all of the output by default.
	SDL_Rect ink(int dark = 0, SDL_Rect r = {0, 0, INT_MAX, INT_MAX}) const
	{
		int x0 = w, y0 = h, x1 = -1, y1 = -1;
		for (int y = r.y; y < std::min(h, r.y + r.h); y++)
			for (int x = r.x; x < std::min(w, r.x + r.w); x++)
				if (at(x, y).r > dark || at(x, y).g > dark || at(x, y).b > dark) {
					x0 = std::min(x0, x);
					x1 = std::max(x1, x);
					y0 = std::min(y0, y);
					y1 = std::max(y1, y);
				}
		return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
	}

	std::string saved(const std::string &what)
	{
		std::string path = tmp_dir() + "/" + what + ".bmp";
		return SDL_SaveBMP(out, path.c_str()) == 0 ? path : "(not saved)";
	}
};

const struct {
	int w, h;
} OUTPUTS[] = {{1280, 800}, {1920, 1080}, {1600, 1000}, {2560, 1440}, {1680, 1050},
	{1280, 720}, {3840, 2160}, {1440, 900}, {1920, 1200}};

// The canvas paints every output pixel of its part of the output, the bottom row and
// the right column too, and nothing beside it: at a scale that is no whole number the
// renderer cuts each band's edges to whole pixels on its own. The ready screen has no
// black, so that a pixel left black is one left unpainted.
TEST_F(Output, TheCanvasCoversItsPartOfTheOutput)
{
	for (const auto &o : OUTPUTS) {
		std::string what = std::to_string(o.w) + "x" + std::to_string(o.h);
		SCOPED_TRACE(what);
		resize(o.w, o.h);
		S.state = READY;
		FOCUS = NO_FOCUS;
		blank();
		draw();
		read();
		// Its part: 960 by 600 times the scale, in the middle.
		int cw = (int)lroundf(960 * k), ch = (int)lroundf(600 * k), bad = 0;
		SDL_Rect c = {(w - cw) / 2, (h - ch) / 2, cw, ch};
		for (int y = 0; y < h; y++)
			for (int x = 0; x < w; x++)
				if ((at(x, y) == RGB_BLACK) == inside(c, x, y) && bad++ < 3)
					ADD_FAILURE() << "(" << x << ", " << y << ") is " << at(x, y) << ", the "
						<< "canvas is (" << c.x << ", " << c.y << ", " << cw << ", " << ch << ")";
		if (bad) {
			ADD_FAILURE() << bad << " pixels in all; got " << saved(what);
			return;
		}
	}
}

// A text drawn at any scale is the scaled face's picture copied texel for pixel, as
// SDL_ttf renders it at that face: every texel lands on an output pixel of its own, none
// is dropped or doubled, and nothing else is inked. So in a single line, a wrapped one
// and a line cut at x = 920, whose ink ends just before the output column where canvas
// x = 920 starts.
TEST_F(Output, TextIsCopiedTexelForPixel)
{
	std::string blocks;  // ink in every column, up to the cut
	for (int i = 0; i < 80; i++)
		blocks += "\u2588";
	struct Row {
		std::string name;
		int bold, size, wrap;
		std::string s;
	};
	std::vector<Row> rows = {
		{"title", 1, 40, 0, "Set up Brackenfold"},
		{"small", 0, 16, 0, "You can leave it running; it needs no help."},
		{"wrapped", 0, 24, 864, "This version needs the game rebuilt, which takes a few "
			"minutes. Your parks and saves are kept."},
		{"cut", 0, 24, 0, LONG_LINE},
		{"cut blocks", 0, 24, 0, blocks},
	};
	// Lines of every width from a few pixels up: a width that the scale does not divide
	// evenly is what loses a column.
	std::string ready = "Ready to play. Version 1.5.6.";
	for (size_t n = 1; n <= ready.size(); n++)
		rows.push_back({"body " + std::to_string(n), 0, 24, 0, ready.substr(0, n)});

	constexpr int STEP = 2;  // what the blend may be off by, white over black
	for (const auto &o : OUTPUTS) {
		resize(o.w, o.h);
		unsigned dpi = (unsigned)lroundf(72.0f * k);
		// Where canvas x = 920 starts on the output: the canvas lies in the middle.
		int cut = (w - (int)lroundf(960 * k)) / 2 + (int)(920.0f * k);
		for (const auto &r : rows) {
			std::string what = std::to_string(o.w) + "x" + std::to_string(o.h) + " " + r.name;
			SCOPED_TRACE(what);
			TTF_Font *face = font(r.bold, r.size);
			ASSERT_NE(face, nullptr);
			ASSERT_EQ(TTF_SetFontSizeDPI(face, r.size, dpi, dpi), 0) << TTF_GetError();
			const char *str = r.s.c_str();
			SDL_Surface *s = r.wrap ? TTF_RenderUTF8_Blended_Wrapped(face, str, {255, 255, 255,
				255}, (Uint32)lroundf((float)r.wrap * k)) : TTF_RenderUTF8_Blended(face, str,
				{255, 255, 255, 255});
			TTF_CloseFont(face);
			ASSERT_NE(s, nullptr) << TTF_GetError();
			blank();
			TTF_Font *f = r.bold ? F_TITLE : r.size == 16 ? F_SMALL : F_BODY;
			text(f, 48, 112, r.wrap, WHITE, "%s", str);
			read();
			auto alpha = [&](int x, int y) {  // a texel's ink: white over black, its alpha
				return (int)(static_cast<const Uint32 *>(s->pixels)[(size_t)y *
					(size_t)s->pitch / 4 + (size_t)x] >> 24);
			};
			// The texels' place on the output, from the first solid ink of both, then
			// the one place near it where they match.
			int sx = s->w, sy = s->h;
			for (int y = 0; y < s->h; y++)
				for (int x = 0; x < s->w; x++)
					if (alpha(x, y) == 255) {
						sx = std::min(sx, x);
						sy = std::min(sy, y);
					}
			SDL_Rect near = {0, (int)(100 * k), w, (int)((r.wrap ? 200 : 60) * k)};
			SDL_Rect solid = ink(255 - STEP - 1, near);
			ASSERT_GT(solid.w, 0) << "no text drawn";
			int visible = r.wrap ? s->w : std::min(s->w, cut - (solid.x - sx));
			int best = INT_MAX, bx = 0, by = 0;
			for (int dy = -1; dy <= 1; dy++)
				for (int dx = -1; dx <= 1; dx++) {
					int x0 = solid.x - sx + dx, y0 = solid.y - sy + dy, off = 0;
					for (int y = 0; y < s->h; y++)
						for (int x = 0; x < std::min(visible, s->w); x++)
							off += abs(at(x0 + x, y0 + y).r - alpha(x, y)) > STEP;
					if (off < best) {
						best = off;
						bx = x0;
						by = y0;
					}
				}
			EXPECT_EQ(best, 0) << "pixels that are not the face's texels, at best";
			SDL_Rect all = ink(STEP, near);
			EXPECT_TRUE(all.x >= bx && all.y >= by && all.x + all.w <= bx + visible &&
				all.y + all.h <= by + s->h) << "ink outside the texels' place";
			if (r.name.rfind("cut", 0) == 0) {
				EXPECT_LE(all.x + all.w, cut) << "ink at or past x = 920";
				if (r.s == blocks) {
					EXPECT_EQ(all.x + all.w, cut) << "cut before x = 920";
				}
			}
			SDL_FreeSurface(s);
			if (HasFailure()) {
				ADD_FAILURE() << "got " << saved(what);
				return;
			}
		}
	}
}

// [SECTION] Screens -----------------------------------------------------------------

class Screens : public Canvas {};

const char LOGS[] = "/home/player/.local/share/brackenfold/logs";
const char LONG_MSG[] =
	"The installer stopped: a message long enough to wrap over more lines than fit "
	"above the logs line, which then moves down by the lines the message has past "
	"three, so that the player can always read where the logs are kept.";

// Every screen but the working one (test_drawing_working.cpp), with the fonts and
// without any: without them the bands, bars and faces stay and no text is drawn. A
// wrapped text is expected as the lines it breaks into at 864; a message that fits on
// one line as that line.
TEST_F(Screens, EveryScreenAsDescribed)
{
	const char PCT_LOGS[] = "/home/100%s%n/logs";
	const char LONG_LOGS[] = "/home/player/a data directory with a long name that runs on and "
		"on/past the right edge of the window, so that the logs line has to wrap/logs";
	const char AT_START[] = "The path of the data folder is too long: 1027 bytes, and at most "
		"1023 fit. Set BKF_HOME to a shorter one.";
	const char DISC[] = "The disc image did not download.";
	const char EXIT[] = "The build stopped (exit 2). Its log has the details.";
	const char START[] = "The build could not start.";
	const char STOPPED[] = "The game stopped unexpectedly.";
	const char READY_TEXT[] = "Ready to play. Version 1.5.6.";
	auto msg = [](const char *m) { return TextAt{&F_BODY, 48, 112, 0, RGB_WHITE, m}; };
	for (bool fonts : {true, false}) {
		F_TITLE = fonts ? LOADED[0] : nullptr;
		F_BODY = fonts ? LOADED[1] : nullptr;
		F_SMALL = fonts ? LOADED[2] : nullptr;
		F_BUTTON = fonts ? LOADED[3] : nullptr;
		struct Row {
			const char *what;
			int state, needs_disc, start_failed;
			const char *msg, *logs;
			std::vector<int> actions;
			Look look;
		} rows[] = {
			{"checking", CHECKING, 0, 0, "", LOGS, {},
				{{title("Brackenfold"),
					{&F_BODY, 48, 112, 0, RGB_SOFT, "Checking the game\u2026"}}}},
			{"setup", SETUP, 1, 0, "", LOGS, {ACT_QUIT, ACT_BUILD},
				{join({{title("Set up Brackenfold")}, setup_text()}),
					quit_and("Download and Build")}},
			{"update", UPDATE, 0, 0, "", LOGS, {ACT_QUIT, ACT_BUILD},
				{join({{title("Updating Brackenfold")}, update_text()}),
					{{LEFT_FACE, "Quit", false}, {RIGHT_FACE, "Build", true}}}},
			{"failed first-time", FAILED, 1, 0, DISC, LOGS, {ACT_QUIT, ACT_RETRY},
				{{title("Set up Brackenfold"), msg(DISC), logs_line(LOGS)},
					quit_and("Try Again")}},
			{"failed update", FAILED, 0, 0, EXIT, LOGS, {ACT_QUIT, ACT_RETRY},
				{{title("Updating Brackenfold"), msg(EXIT), logs_line(LOGS)},
					quit_and("Try Again")}},
			{"failed percent", FAILED, 0, 0, "100%s%n", PCT_LOGS, {ACT_QUIT, ACT_RETRY},
				{{title("Updating Brackenfold"), msg("100%s%n"), logs_line(PCT_LOGS)},
					quit_and("Try Again")}},
			// Four lines: the logs line is one line lower than at 222.
			{"failed long", FAILED, 1, 0, LONG_MSG, LOGS, {ACT_QUIT, ACT_RETRY},
				{join({{title("Set up Brackenfold")},
					lines_at(&F_BODY, 48, 112, 28, RGB_WHITE, {
						"The installer stopped: a message long enough to wrap over more",
						"lines than fit above the logs line, which then moves down by the lines",
						"the message has past three, so that the player can always read",
						"where the logs are kept.",
					}),
					{logs_line(LOGS, 222 + 28)}}),
					quit_and("Try Again")}},
			{"failed long logs", FAILED, 1, 0, START, LONG_LOGS, {ACT_QUIT, ACT_RETRY},
				{join({{title("Set up Brackenfold"), msg(START)},
					lines_at(&F_SMALL, 48, 222, 19, RGB_DIM, {
						"The logs are in /home/player/a data directory with a long name that "
						"runs on and on/past the right edge of",
						"the window, so that the logs line has to wrap/logs",
					})}),
					quit_and("Try Again")}},
			// A failure that is no build's: the plain title and no logs line.
			{"failed at the start", FAILED, 1, 1, AT_START, LOGS, {ACT_QUIT, ACT_RETRY},
				{join({{title("Brackenfold")},
					lines_at(&F_BODY, 48, 112, 28, RGB_WHITE, {
						"The path of the data folder is too long: 1027 bytes, and at most 1023",
						"fit. Set BKF_HOME to a shorter one.",
					})}),
					quit_and("Try Again")}},
			{"failed without a logs folder", FAILED, 1, 0, DISC, "", {ACT_QUIT, ACT_RETRY},
				{{title("Set up Brackenfold"), msg(DISC)}, quit_and("Try Again")}},
			{"ready", READY, 0, 0, "", LOGS, {ACT_QUIT, ACT_PLAY},
				{{title("Brackenfold"), {&F_BODY, 48, 112, 0, RGB_SOFT, READY_TEXT}},
					{{LEFT_FACE, "Quit", false}, {RIGHT_FACE, "Play", true}}}},
			{"ready needs disc", READY, 1, 0, "", LOGS, {ACT_QUIT, ACT_PLAY},
				{{title("Brackenfold"), {&F_BODY, 48, 112, 0, RGB_SOFT, READY_TEXT}},
					{{LEFT_FACE, "Quit", false}, {RIGHT_FACE, "Play", true}}}},
			{"crashed", CRASHED, 1, 0, STOPPED, LOGS, {ACT_QUIT, ACT_PLAY},
				{{title("Brackenfold"), msg(STOPPED), logs_line(LOGS)},
					quit_and("Play Again")}},
		};
		for (const Row &r : rows) {
			std::string what = std::string(r.what) + (fonts ? "" : " without fonts");
			SCOPED_TRACE(what);
			reset_state();
			S.state = r.state;
			S.needs_disc = r.needs_disc;
			S.start_failed = r.start_failed;
			S.logs = !r.start_failed;
			snprintf(S.msg, sizeof S.msg, "%s", r.msg);
			snprintf(g_logs, sizeof g_logs, "%s", r.logs);
			buttons(2, "Stale", 9, "Stale", 9);
			FOCUS = NO_FOCUS;
			draw();
			int nb = (int)r.actions.size();
			ASSERT_EQ(NB, nb);
			for (int i = 0; i < nb; i++)
				EXPECT_EQ(B[i].action, r.actions[i]) << "button " << i;
			EXPECT_EQ(FOCUS, nb ? nb - 1 : NO_FOCUS);
			EXPECT_EQ(hit(820, 520), nb ? 1 : -1);
			grab();
			expect_look(what.c_str(), r.look);
		}
	}
}

// The logs line stays at its height under a message of up to three lines; a longer
// message moves it down by whole lines, where it is drawn whole and apart from the
// message: every pixel that is the line's colour over a short message still is, lower,
// and no pixel of the message's colour lies in its rows.
TEST_F(Screens, LogsLineMovesBelowALongMessage)
{
	S.state = FAILED;
	S.needs_disc = 1;
	S.logs = 1;
	snprintf(S.msg, sizeof S.msg, "%s", "Short.");
	draw();
	grab();
	keep();
	const SDL_Rect line = {48, 222, 864, 19};
	const int skip = TTF_FontLineSkip(F_BODY);
	ASSERT_GT(skip, 0);
	struct {
		const char *name;
		const char *msg;
		bool moves;
	} cases[] = {
		{"three lines", "The installer stopped: a message that wraps to three lines, as long "
			"as this one is, which leaves the logs line where it is on every other "
			"failure screen, at 222.", false},
		{"eight lines", nullptr, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		if (c.msg)
			snprintf(S.msg, sizeof S.msg, "%s", c.msg);
		else
			snprintf(S.msg, sizeof S.msg, "%s %s", LONG_MSG, LONG_MSG);
		draw();
		grab();
		int found = -1;
		for (int down = 0; down <= 8 && found < 0; down++) {
			int dim = 0, lost = 0;
			for (int y = line.y; y < line.y + line.h; y++)
				for (int x = line.x; x < line.x + line.w; x++)
					if (rgb_of(KEPT[y][x]) == RGB_DIM) {
						dim++;
						lost += !(rgb(x, y + down * skip) == RGB_DIM);
					}
			ASSERT_GT(dim, 100) << "no logs line over the short message";
			if (lost == 0)
				found = down;
		}
		ASSERT_GE(found, 0) << "no whole logs line; got " << save(c.name);
		EXPECT_EQ(found > 0, c.moves) << "the logs line is " << found << " lines down";
		int white = 0;
		for (int y = line.y + found * skip; y < line.y + found * skip + line.h; y++)
			for (int x = line.x; x < line.x + line.w; x++)
				white += rgb(x, y) == RGB_WHITE;
		EXPECT_EQ(white, 0) << "the message runs into the logs line; got " << save(c.name);
	}
}

// The failure screens as the failure set them: a failed status query has the plain
// title and no logs line, a build that never ran no logs line, a game whose log could
// not be opened says why in its place, and a game whose file is missing offers "Build".
TEST_F(Screens, WhatTheFailureLeft)
{
	const char CHECK[] = "The installer did not answer in time. Try again; if it keeps "
		"happening, reinstalling the app may help.";
	const char START[] = "The game could not start: No such file or directory.";
	struct Row {
		const char *what;
		int state, check_failed, logs, rebuild;
		const char *msg, *why;
		Look look;
	} rows[] = {
		{"status query failed", FAILED, 1, 0, 0, CHECK, "",
			{join({{title("Brackenfold")}, lines_at(&F_BODY, 48, 112, 28, RGB_WHITE, {
				"The installer did not answer in time. Try again; if it keeps happening,",
				"reinstalling the app may help."})}),
				quit_and("Try Again")}},
		{"build that never ran", FAILED, 0, 0, 0, "The build could not start.", "",
			{{title("Set up Brackenfold"),
				{&F_BODY, 48, 112, 0, RGB_WHITE, "The build could not start."}},
				quit_and("Try Again")}},
		{"game missing", CRASHED, 0, 1, 1, START, "",
			{{title("Brackenfold"), {&F_BODY, 48, 112, 0, RGB_WHITE, START}, logs_line(LOGS)},
				quit_and("Build")}},
		{"game's log not written", CRASHED, 0, 0, 0, "The game stopped unexpectedly.",
			"Read-only file system",
			{{title("Brackenfold"),
				{&F_BODY, 48, 112, 0, RGB_WHITE, "The game stopped unexpectedly."},
				{&F_SMALL, 48, 222, 0, RGB_DIM,
					"The game's log could not be written: Read-only file system."}},
				quit_and("Play Again")}},
		{"game's output on the terminal", CRASHED, 0, 0, 0, "The game stopped unexpectedly.",
			"", {{title("Brackenfold"),
				{&F_BODY, 48, 112, 0, RGB_WHITE, "The game stopped unexpectedly."}},
				quit_and("Play Again")}},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		reset_state();
		S.state = r.state;
		S.needs_disc = 1;
		S.check_failed = r.check_failed;
		S.logs = r.logs;
		S.rebuild = r.rebuild;
		snprintf(S.msg, sizeof S.msg, "%s", r.msg);
		snprintf(S.game_log_why, sizeof S.game_log_why, "%s", r.why);
		snprintf(g_logs, sizeof g_logs, "%s", LOGS);
		FOCUS = NO_FOCUS;
		draw();
		ASSERT_EQ(NB, 2);
		EXPECT_EQ(B[1].action, r.state == FAILED ? ACT_RETRY : r.rebuild ? ACT_BUILD : ACT_PLAY);
		grab();
		expect_look(r.what, r.look);
	}
}

// The logs line focused: a gold ring two pixels wide around its box (its ink's width,
// the whole wrap width once it wraps, its lines' height, and LOGS_PAD more on every
// side), where the line stands and mirrored on a mirrored screen; the button keeps
// no ring, and every other pixel above the bar is the default focus's. The box is what
// the pointer is tested against.
TEST_F(Screens, LogsLineRingedWhenFocused)
{
	const char LONG_LOGS[] = "/home/player/a data directory with a long name that runs on and "
		"on/past the right edge of the window, so that the logs line has to wrap/logs";
	struct {
		const char *name;
		int state, rtl;
		const char *msg, *logs;
		int y, lines;  // where the line stands, and its lines
	} rows[] = {
		{"failed", FAILED, 0, "The disc image did not download.", LOGS, 222, 1},
		{"crashed", CRASHED, 0, "The game stopped unexpectedly.", LOGS, 222, 1},
		{"below a long message", FAILED, 0, LONG_MSG, LOGS, 222 + 28, 1},
		{"wrapped", FAILED, 0, "The build could not start.", LONG_LOGS, 222, 2},
		{"mirrored", CRASHED, 1, "The game stopped unexpectedly.", LOGS, 222, 1},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		reset_state();
		RTL = r.rtl;
		S.state = r.state;
		S.logs = 1;
		S.needs_disc = 1;
		snprintf(S.msg, sizeof S.msg, "%s", r.msg);
		snprintf(g_logs, sizeof g_logs, "%s", r.logs);
		FOCUS = NO_FOCUS;
		draw();
		grab();
		keep();
		FOCUS = FOCUS_LOGS;
		draw();
		grab();
		RTL = 0;
		ASSERT_EQ(FOCUS, FOCUS_LOGS);

		std::string line = std::string("The logs are in ") + r.logs;
		int w = r.lines > 1 ? 864 : width_of(F_SMALL, line.c_str());
		SDL_Rect box = {48 - LOGS_PAD, r.y - LOGS_PAD, w + 2 * LOGS_PAD,
			r.lines * 19 + 2 * LOGS_PAD};
		if (r.rtl)
			box.x = 960 - box.x - box.w;
		EXPECT_EQ(LOGS_BOX.x, box.x);
		EXPECT_EQ(LOGS_BOX.y, box.y);
		EXPECT_EQ(LOGS_BOX.w, box.w);
		EXPECT_EQ(LOGS_BOX.h, box.h);
		const SDL_Rect ring = {box.x - 2, box.y - 2, box.w + 4, box.h + 4};
		int wrong = 0;
		for (int y = 0; y < 480; y++)
			for (int x = 0; x < 960; x++) {
				bool on_ring = inside(ring, x, y) && !inside(box, x, y);
				if (on_ring ? !(rgb(x, y) == RGB_GOLD) : PX[y][x] != KEPT[y][x])
					wrong++;
			}
		EXPECT_EQ(wrong, 0) << "got " << save(r.name) << ", the default focus "
			<< save((std::string(r.name) + " default").c_str(), KEPT);
		for (int i = 0; i < NB; i++)
			EXPECT_FALSE(rgb(B[i].x - 2, B[i].y - 2) == RGB_GOLD) << "button " << i;
		EXPECT_TRUE(on_logs(box.x, box.y));
		EXPECT_TRUE(on_logs(box.x + box.w - 1, box.y + box.h - 1));
		EXPECT_FALSE(on_logs(box.x - 1, box.y));
		EXPECT_FALSE(on_logs(box.x, box.y + box.h));
	}
}

// draw() reads the state and leaves it alone.
TEST_F(Screens, DrawingLeavesTheStateAlone)
{
	for (int st : {CHECKING, SETUP, UPDATE, WORKING, FAILED, READY, CRASHED}) {
		SCOPED_TRACE(st);
		reset_state();
		S.state = st;
		S.progress = 0.5;
		snprintf(S.msg, sizeof S.msg, "%s", "message");
		static State before;
		before = S;
		draw();
		EXPECT_EQ(memcmp(&before, &S, sizeof S), 0);
	}
}

}  // namespace
