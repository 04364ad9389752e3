// test_script.cpp: every script drawn as its readers read it. The small catalogues of
// tests/scripts (Simplified Chinese, Japanese, Korean, Thai, Arabic) are compiled into a locale
// folder of the suite's own. Which face each language gets, and that it has every
// letter; where lay_out() breaks Chinese, Japanese, Korean and Thai lines and where it puts
// "…"; how an Arabic text with a path in it is ordered, and that all its runs stand on
// one baseline; and the mirrored screens of a right-to-left language: texts aligned
// right, the bar, its fill and its focus from the right, Left and Right the way they
// point.

#include "fakes.h"
#include "support.h"

#include <string>
#include <vector>

using namespace bkf;

namespace {

const char *const LANGS[] = {"zh_CN", "ja", "ko", "th", "ar"};
const char *const VARS[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE", "BKF_LOCALEDIR"};

class Script : public Canvas {
protected:
	static inline std::string dir;
	std::vector<std::string> saved;

	static void SetUpTestSuite()
	{
		dir = temp_dir("script");
		for (const char *lang : LANGS) {
			std::string out = dir + "/" + lang + "/LC_MESSAGES";
			make_dirs(out);
			std::string po = std::string(BKF_SOURCE_DIR) + "/tests/scripts/" + lang + ".po";
			ASSERT_EQ(run_program({"msgfmt", "-o", out + "/brackenfold-launcher.mo", po}), 0)
				<< po;
		}
	}

	static void TearDownTestSuite() { remove_tree(dir); }

	void SetUp() override
	{
		Canvas::SetUp();
		for (const char *v : VARS) {
			const char *value = getenv(v);
			saved.push_back(value ? std::string("=") + value : std::string());
			(void)unsetenv(v);
		}
		(void)setenv("BKF_LOCALEDIR", dir.c_str(), 1);
	}

	// The launcher as it starts in the language of the locale lang: its catalogue, then
	// its faces.
	void speak(const char *lang)
	{
		(void)setenv("LANG", lang, 1);
		(void)choose_language();
		load_fonts();
	}

	// English and DejaVu Sans again, and the fonts of Canvas.
	void TearDown() override
	{
		english();
		RTL = 0;
		(void)use_faces(nullptr, nullptr, nullptr);
		for (TTF_Font **f : {&F_TITLE, &F_BODY, &F_SMALL, &F_BUTTON})
			if (*f)
				TTF_CloseFont(*f);
		F_TITLE = LOADED[0];
		F_BODY = LOADED[1];
		F_SMALL = LOADED[2];
		F_BUTTON = LOADED[3];
		for (size_t i = 0; i < std::size(VARS); i++) {
			if (saved[i].empty())
				(void)unsetenv(VARS[i]);
			else
				(void)setenv(VARS[i], saved[i].c_str() + 1, 1);
		}
	}
};

std::string
family(TTF_Font *f)
{
	const char *name = f ? TTF_FontFaceFamilyName(f) : nullptr;
	return name ? name : "";
}

// The text of each line of a layout, its runs joined in the order they are drawn.
std::vector<std::string>
lines_of(const Layout &L)
{
	std::vector<std::string> out((size_t)L.lines);
	for (int i = 0; i < L.runs; i++)
		out[(size_t)L.run[i].line] += std::string(L.text + L.run[i].start, (size_t)L.run[i].len);
	return out;
}

// The widest line of a layout, from its runs' edges.
int
widest(const Layout &L, int *left = nullptr)
{
	int w = 0, l = 960;
	for (int line = 0; line < L.lines; line++) {
		int a = 960, b = 0;
		for (int i = 0; i < L.runs; i++)
			if (L.run[i].line == line) {
				a = std::min(a, L.run[i].x);
				b = std::max(b, L.run[i].x + L.run[i].w);
			}
		if (b > a) {
			w = std::max(w, b - a);
			l = std::min(l, a);
		}
	}
	if (left)
		*left = l;
	return w;
}

// The code points of a UTF-8 text.
std::vector<Uint32>
points(const std::string &s)
{
	std::vector<Uint32> out;
	for (size_t i = 0; i < s.size();) {
		unsigned char b = (unsigned char)s[i];
		int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
		Uint32 c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
		for (int k = 1; k < n; k++)
			c = c << 6 | ((unsigned char)s[i + (size_t)k] & 0x3F);
		out.push_back(c);
		i += (size_t)n;
	}
	return out;
}

// A Thai combining mark: what may never start a line or follow a cut.
bool
thai_mark(Uint32 c)
{
	return c == 0x0E31 || (c >= 0x0E33 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E);
}

// [SECTION] Faces -------------------------------------------------------------------

// Each language gets a face that has every letter of its catalogue, in both cuts;
// DejaVu Sans stays where it has them all (Arabic, English).
TEST_F(Script, EachLanguageGetsAFaceWithItsLetters)
{
	struct {
		const char *locale, *code;
		const char *family;  // null: any face but DejaVu Sans
		int rtl;
	} rows[] = {
		{"zh_CN.UTF-8", "zh_CN", "Noto Sans CJK SC", 0},
		{"zh_SG.UTF-8", "zh_CN", "Noto Sans CJK SC", 0},
		{"ja_JP.UTF-8", "ja", "Noto Sans CJK JP", 0},
		{"ko_KR.UTF-8", "ko", "Noto Sans CJK KR", 0},
		{"th_TH.UTF-8", "th", nullptr, 0},
		{"ar_EG.UTF-8", "ar", "DejaVu Sans", 1},
		{"C", "", "DejaVu Sans", 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.locale);
		::testing::internal::CaptureStderr();
		speak(r.locale);
		EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
		EXPECT_STREQ(LANG_CODE, r.code);
		EXPECT_EQ(RTL, r.rtl);
		for (TTF_Font *f : {F_TITLE, F_BODY, F_SMALL, F_BUTTON}) {
			ASSERT_NE(f, nullptr);
			if (r.family) {
				EXPECT_EQ(family(f), r.family);
			} else {
				EXPECT_NE(family(f), "DejaVu Sans");
			}
			EXPECT_EQ(missing_letter(f), 0u) << "U+" << std::hex << missing_letter(f);
		}
		EXPECT_EQ(TTF_FontHeight(F_BODY) > 0, true);
		TearDown();
		saved.clear();
		SetUp();
	}
}

// [SECTION] Line breaks -------------------------------------------------------------

// Chinese and Japanese wrap between characters, never with a closing mark at the start
// of a line or an opening one at its end, and every line fits its width.
TEST_F(Script, ChineseAndJapaneseWrapBetweenCharactersKeepingTheirMarks)
{
	speak("zh_CN.UTF-8");
	const char *texts[] = {
		"游戏会在首次运行前在这台电脑上构建一次。启动器会先下载游戏的光盘映像和 2.0 补丁"
		"（630 MB），然后用它们构建游戏。这需要 10 到 20 分钟，并占用约 3 GB 的空间。"
		"「构建」完成后，按「开始游戏」。日志位于 /home/player/.local/share/brackenfold/logs。",
		"ゲームは初回起動の前に、このコンピューターで一度だけビルドされます。「ビルド」を押すと、"
		"ディスクイメージ（630 MB）をダウンロードし、それからゲームをビルドします。ちょっと待ってね。",
	};
	const std::string closing = "。、，）」』！？ーっょ…", opening = "（「『";
	for (const char *t : texts) {
		std::vector<Uint32> all = points(t);
		for (int wrap = 180; wrap <= 864; wrap += 23) {
			SCOPED_TRACE(::testing::Message() << "wrap " << wrap << ": " << t);
			Layout L;
			ASSERT_EQ(lay_out(F_BODY, t, 48, wrap, 0, 0, &L), 1);
			EXPECT_EQ(L.cut, 0);
			EXPECT_LE(widest(L), wrap);
			std::vector<std::string> lines = lines_of(L);
			ASSERT_GT(lines.size(), 1u);
			std::string joined;
			for (size_t i = 0; i < lines.size(); i++) {
				std::vector<Uint32> p = points(lines[i]);
				ASSERT_FALSE(p.empty());
				std::vector<Uint32> close = points(closing), open = points(opening);
				if (i > 0) {
					EXPECT_EQ(std::count(close.begin(), close.end(), p.front()), 0)
						<< "line " << i << " starts with a closing mark: " << lines[i];
				}
				if (i + 1 < lines.size()) {
					EXPECT_EQ(std::count(open.begin(), open.end(), p.back()), 0)
						<< "line " << i << " ends with an opening mark: " << lines[i];
				}
				joined += lines[i];
			}
			// Nothing is lost but the spaces where a line broke.
			std::string spaceless;
			for (const char *c = t; *c; c++)
				if (*c != ' ')
					spaceless += *c;
			joined.erase(std::remove(joined.begin(), joined.end(), ' '), joined.end());
			EXPECT_EQ(joined, spaceless);
			EXPECT_EQ(L.height, ((int)lines.size() - 1) * TTF_FontLineSkip(F_BODY) +
				TTF_FontHeight(F_BODY));
		}
	}
}

// Korean puts spaces between its words and wraps at them, as Latin text does: a line
// breaks inside a word only where that word alone is wider than the line.
TEST_F(Script, KoreanWrapsAtSpaces)
{
	speak("ko_KR.UTF-8");
	const std::string texts[] = {
		"게임은 처음 실행하기 전에 이 컴퓨터에서 한 번 빌드됩니다. 게임의 디스크 이미지와 "
		"2.0 패치(630MB)를 다운로드한 다음, 이를 이용해 게임을 빌드합니다.",
		"데이터 폴더 경로가 너무 깁니다: 1100바이트(한도: 1023바이트). BKF_HOME을 더 짧은 "
		"경로로 설정하세요. 로그는 「/home/player/.local/share/brackenfold/logs」에 있습니다.",
	};
	for (const std::string &t : texts) {
		// The widest word: no line narrower than it needs to break inside one.
		int word = 0;
		for (size_t a = 0; a < t.size();) {
			size_t b = t.find(' ', a);
			if (b == std::string::npos)
				b = t.size();
			word = std::max(word, run_width(F_BODY, t.c_str() + a, b - a, 0));
			a = b + 1;
		}
		for (int wrap = 160; wrap <= 864; wrap += 19) {
			SCOPED_TRACE(::testing::Message() << "wrap " << wrap << ": " << t);
			Layout L;
			ASSERT_EQ(lay_out(F_BODY, t.c_str(), 48, wrap, 0, 0, &L), 1);
			EXPECT_LE(widest(L), wrap);
			std::vector<std::string> lines = lines_of(L);
			std::string joined;
			for (size_t i = 0; i < lines.size(); i++)
				joined += (i ? " " : "") + lines[i];
			if (word <= wrap) {
				EXPECT_EQ(joined, t) << "a line broke inside a word";
			}
		}
	}
	// One word wider than the line breaks between its syllables.
	const char *one = "가나다라마바사아자차카타파하가나다라마바사아자차카타파하거너더러머버서어저처";
	Layout L;
	ASSERT_EQ(lay_out(F_BODY, one, 48, 200, 0, 0, &L), 1);
	EXPECT_GT(L.lines, 2);
	EXPECT_LE(widest(L), 200);
	std::string joined;
	for (const std::string &line : lines_of(L))
		joined += line;
	EXPECT_EQ(joined, one);
}

// Thai wraps only between words: every line starts where a word of the text starts.
TEST_F(Script, ThaiWrapsBetweenWords)
{
	speak("th_TH.UTF-8");
	const char *words[] = {"เกม", "จะ", "ถูก", "สร้าง", "บน", "เครื่อง", "นี้", "เพียง",
		"ครั้ง", "เดียว", "ก่อน", "การ", "เล่น", "ครั้ง", "แรก", " ", "โปรแกรม", "จะ",
		"ดาวน์โหลด", "แผ่น", "ดิสก์", "ของ", "เกม", "และ", "แพตช์", " ", "2.0", " ",
		"แล้ว", "สร้าง", "เกม", "จาก", "ไฟล์", "เหล่า", "นั้น"};
	std::string text;
	std::vector<size_t> starts;
	for (const char *w : words) {
		starts.push_back(text.size());
		text += w;
	}
	for (int wrap = 150; wrap <= 864; wrap += 31) {
		SCOPED_TRACE(::testing::Message() << "wrap " << wrap);
		Layout L;
		ASSERT_EQ(lay_out(F_BODY, text.c_str(), 48, wrap, 0, 0, &L), 1);
		EXPECT_LE(widest(L), wrap);
		for (int i = 0; i < L.runs; i++) {
			const ::Run &r = L.run[i];
			if (i > 0 && r.line == L.run[i - 1].line)
				continue;
			size_t at = (size_t)r.start;
			EXPECT_NE(std::find(starts.begin(), starts.end(), at), starts.end())
				<< "line " << r.line << " starts inside a word: "
				<< std::string(L.text + r.start, (size_t)r.len);
			EXPECT_FALSE(thai_mark(points(L.text + r.start)[0]));
		}
	}
}

// [SECTION] Fitting -----------------------------------------------------------------

// One line too long for its room ends in "…" at a grapheme: the rest is a prefix of
// the text that stops before no combining mark, and all of it fits. One that fits is
// left whole.
TEST_F(Script, ALineTooLongEndsInAnEllipsisAtAGrapheme)
{
	struct {
		const char *locale, *text;
	} rows[] = {
		{"th_TH.UTF-8", "ที่นี่มีน้ำไม่มีปัญหาที่ดีที่สุดสำหรับผู้เล่นทั้งหลายที่รักเกมนี้มากที่สุดในโลกนี้แน่นอนที่สุด"},
		{"ar_EG.UTF-8", "تُبْنَى اللُّعْبَةُ عَلَى هَذَا الحَاسُوبِ مَرَّةً وَاحِدَةً قَبْلَ تَشْغِيلِهَا الأَوَّلِ، "
			"ثُمَّ تُبْنَى مَرَّةً أُخْرَى بَعْدَ كُلِّ تَحْدِيثٍ لِلتَّطْبِيقِ، وَيَسْتَغْرِقُ ذَلِكَ دَقَائِقَ"},
		{"ar_EG.UTF-8", "السجلات في /home/player/.local/share/brackenfold/logs/a/very/long/path/that/goes/on"},
		{"zh_CN.UTF-8", "正在编译游戏的源代码，这一步需要的时间最长，请耐心等待，不要关闭启动器，也不要关闭电脑，谢谢"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.text);
		speak(r.locale);
		for (int x : {48, 300, 700}) {
			Layout L;
			ASSERT_EQ(lay_out(F_BODY, r.text, x, 0, 0, RTL, &L), 1);
			ASSERT_EQ(L.cut, 1) << "x " << x;
			EXPECT_EQ(L.lines, 1);
			std::string got = L.text;
			ASSERT_GE(got.size(), 3u);
			EXPECT_EQ(got.substr(got.size() - 3), "\u2026");
			std::string kept = got.substr(0, got.size() - 3);
			EXPECT_EQ(std::string(r.text).compare(0, kept.size(), kept), 0);
			std::vector<Uint32> next = points(r.text + kept.size());
			ASSERT_FALSE(next.empty());
			EXPECT_FALSE(thai_mark(next[0]) || (next[0] >= 0x064B && next[0] <= 0x0652))
				<< "cut before a combining mark, x " << x;
			int left;
			EXPECT_LE(widest(L, &left), 920 - x);
			EXPECT_GE(left, RTL ? 40 : x);
		}
		Layout L;
		ASSERT_EQ(lay_out(F_BODY, "ที่นี่", 48, 0, 0, RTL, &L), 1);
		EXPECT_EQ(L.cut, 0);
		EXPECT_STREQ(L.text, "ที่นี่");
		TearDown();
		saved.clear();
		SetUp();
	}
}

// Where the lines are limited, the last one shown ends in "…".
TEST_F(Script, AWrappedTextOfTooManyLinesEndsInAnEllipsis)
{
	speak("zh_CN.UTF-8");
	const char *t = "游戏会在首次运行前在这台电脑上构建一次。启动器会先下载游戏的光盘映像和补丁，"
		"然后用它们构建游戏。这需要十到二十分钟，并占用约三吉字节的空间。";
	Layout L;
	ASSERT_EQ(lay_out(F_BODY, t, 48, 300, 2, 0, &L), 1);
	EXPECT_EQ(L.lines, 2);
	EXPECT_EQ(L.cut, 1);
	std::vector<std::string> lines = lines_of(L);
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[1].substr(lines[1].size() - 3), "\u2026");
	EXPECT_LE(widest(L), 300);
	EXPECT_EQ(std::string(t).compare(0, lines[0].size(), lines[0]), 0);
}

// [SECTION] Right to left -----------------------------------------------------------

// An Arabic sentence is ordered right to left, and a path inside it stays one run that
// reads left to right, drawn to the left of the words before it. On an English screen
// an Arabic installer line starts at the margin; on an Arabic screen every line ends at
// the right margin, an English one included.
TEST_F(Script, ArabicRunsAreOrderedAndAPathInsideStaysLeftToRight)
{
	speak("ar_EG.UTF-8");
	const std::string path = "/home/player/.local/share/brackenfold/logs";
	const std::string words = "السجلات في ";
	struct {
		std::string text;
		int mirror;
		std::vector<std::string> runs;  // in the order drawn, left to right
		std::vector<int> rtl;
		int left, right;                // the line's edges: -1 where it is free
	} rows[] = {
		{words + path, 1, {path, "السجلات في "}, {0, 1}, -1, 912},
		{words + path, 0, {path, "السجلات في "}, {0, 1}, 48, -1},
		{"الخطوة 3 من 7: Compiling recomp_0036.c", 1,
			{"Compiling recomp_0036.c", ": ", "7", " من ", "3", "الخطوة "},
			{0, 1, 0, 1, 0, 1}, -1, 912},
		{"[37/89] Building C object", 1, {"[37/89] Building C object"}, {0}, -1, 912},
		// A folder named in Arabic: the path's pieces stay in their order, the name
		// itself reads right to left; so it does on an English screen.
		{words + "/home/محمد/.local/logs.", 1,
			{".", "/home/", "محمد", "/.local/logs", "السجلات في "}, {1, 0, 1, 0, 1}, -1, 912},
		{words + "/home/ملف_12/x", 1, {"/home/", "12", "ملف_", "/x", "السجلات في "},
			{0, 0, 1, 0, 1}, -1, 912},  // the name reads ملف_12, its number left to right
		{words + "/home/مستندات/2024/x", 1, {"/home/", "مستندات", "/2024/x", "السجلات في "},
			{0, 1, 0, 1}, -1, 912},  // a folder of digits alone is its own
		{"Logs in /home/محمد/.local/logs.", 0,
			{"Logs in /home/", "محمد", "/.local/logs."}, {0, 1, 0}, 48, -1},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.text);
		Layout L;
		ASSERT_EQ(lay_out(F_BODY, r.text.c_str(), 48, 864, 0, r.mirror, &L), 1);
		ASSERT_EQ(L.lines, 1);
		ASSERT_EQ((size_t)L.runs, r.runs.size());
		for (int i = 0; i < L.runs; i++) {
			EXPECT_EQ(std::string(L.text + L.run[i].start, (size_t)L.run[i].len), r.runs[(size_t)i]);
			EXPECT_EQ(L.run[i].rtl, r.rtl[(size_t)i]) << "run " << i;
			if (i > 0) {
				EXPECT_EQ(L.run[i].x, L.run[i - 1].x + L.run[i - 1].w) << "run " << i;
			}
		}
		if (r.left >= 0) {
			EXPECT_EQ(L.run[0].x, r.left);
		}
		if (r.right >= 0) {
			EXPECT_EQ(L.run[L.runs - 1].x + L.run[L.runs - 1].w, r.right);
		}
	}
}

// A path inside an Arabic sentence moves to the next line whole where it fits there,
// rather than breaking at a "/"; one wider than the line breaks at its "/".
TEST_F(Script, APathInsideArabicBreaksOnlyWhereItDoesNotFit)
{
	speak("ar_EG.UTF-8");
	const std::string path = "/home/player/.local/share/brackenfold/logs";
	const std::string t = "السجلات موجودة في المجلد " + path + " ويمكن فتحها بأي محرر نصوص";
	int pw = run_width(F_BODY, path.c_str(), path.size(), 0);
	for (int wrap = 200; wrap <= 864; wrap += 17) {
		SCOPED_TRACE(::testing::Message() << "wrap " << wrap);
		Layout L;
		ASSERT_EQ(lay_out(F_BODY, t.c_str(), 48, wrap, 0, 1, &L), 1);
		EXPECT_LE(widest(L), wrap);
		int whole = 0;
		for (const std::string &line : lines_of(L))
			whole |= line.find(path) != std::string::npos;
		if (pw <= wrap) {
			EXPECT_TRUE(whole) << "the path was broken though it fits a line";
		} else {
			EXPECT_FALSE(whole);
		}
	}
}

// Every run of a line stands on one baseline: a run with a letter that rises above the
// face's ascent (أُ, a damma on a hamza on an alef) is not moved down. Each run of a
// line inks down to the same rows as in the same line without that letter.
TEST_F(Script, TheRunsOfALineShareOneBaseline)
{
	speak("ar_EG.UTF-8");
	const struct {
		const char *tall, *plain;
	} rows[] = {
		{"تعذّرت قراءة مخرجات البناء (Input/output error). أُوقف البناء.",
			"تعذّرت قراءة مخرجات البناء (Input/output error). اوقف البناء."},
		{"أُوقف Build", "اوقف Build"},
	};
	// The lowest row inked between x0 and x1 of the canvas; -1 where none is.
	auto bottom = [](int x0, int x1) {
		for (int y = 599; y >= 0; y--)
			for (int x = x0; x < x1; x++)
				if (!(rgb(x, y) == RGB_BLACK))
					return y;
		return -1;
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.tall);
		std::vector<int> low[2];
		int n[2] = {0, 0};
		for (int k = 0; k < 2; k++) {
			const char *t = k ? r.plain : r.tall;
			Layout L;
			ASSERT_EQ(lay_out(F_BODY, t, 48, 864, 0, 0, &L), 1);  // text() outside draw()
			ASSERT_EQ(L.lines, 1);
			n[k] = L.runs;
			(void)SDL_SetRenderDrawColor(R, 0, 0, 0, 255);
			(void)SDL_RenderClear(R);
			(void)text(F_BODY, 48, 200, 864, SDL_Color{255, 255, 255, 255}, "%s", t);
			grab();
			for (int i = 0; i < L.runs; i++) {
				low[k].push_back(bottom(L.run[i].x + 1, L.run[i].x + L.run[i].w - 1));
				EXPECT_GT(low[k].back(), 200) << "run " << i << " inks nothing";
			}
		}
		ASSERT_EQ(n[0], n[1]);
		ASSERT_GT(n[0], 1);
		for (int i = 0; i < n[0]; i++) {
			EXPECT_EQ(low[0][(size_t)i], low[1][(size_t)i]) << "run " << i;
		}
	}
}

// The Arabic screens are mirrored: the title and the text end at the right margin, the
// forward button is the left one and focused first, the clock stands at the left, the
// bar fills from the right. Tab and Down go on to the next button, the one on the left;
// Left and Right go the way they point.
TEST_F(Script, ArabicScreensAreMirrored)
{
	speak("ar_EG.UTF-8");
	ASSERT_EQ(RTL, 1);
	S.state = SETUP;
	S.needs_disc = 1;
	FOCUS = NO_FOCUS;
	draw();
	grab();
	ASSERT_EQ(NB, 2);
	EXPECT_STREQ(B[1].label, tr("Download and Build"));
	EXPECT_EQ(B[1].x, 48) << "the forward button at the left margin";
	EXPECT_EQ(B[0].x, B[1].x + B[1].w + 20);
	EXPECT_EQ(FOCUS, 1);
	EXPECT_EQ(rgb(B[1].x - 2, B[1].y + 20), RGB_GOLD) << "the ring around the left button";
	EXPECT_EQ(hit(50, 500), 1);
	EXPECT_EQ(hit(B[0].x + B[0].w - 1, 500), 0);

	// Where each text inks: the title and the text reach the right margin and start
	// well right of the left one.
	auto ink = [](int y0, int y1, int *a, int *b) {
		*a = 960;
		*b = -1;
		for (int y = y0; y < y1; y++)
			for (int x = 0; x < 960; x++)
				if (!(rgb(x, y) == rgb(0, y))) {
					*a = std::min(*a, x);
					*b = std::max(*b, x);
				}
	};
	int a, b;
	ink(48, 100, &a, &b);
	EXPECT_GE(b, 905);
	EXPECT_LE(b, 912);
	EXPECT_GT(a, 480);
	ink(112, 240, &a, &b);
	EXPECT_GE(b, 905);
	EXPECT_LE(b, 912);

	struct {
		SDL_Keycode key;
		int from, to;
	} keys[] = {
		{SDLK_TAB, 0, 1}, {SDLK_DOWN, 0, 1}, {SDLK_UP, 1, 0},
		{SDLK_LEFT, 0, 1}, {SDLK_LEFT, 1, 1}, {SDLK_RIGHT, 1, 0}, {SDLK_RIGHT, 0, 0},
	};
	for (const auto &k : keys) {
		SCOPED_TRACE(::testing::Message() << SDL_GetKeyName(k.key) << " from " << k.from);
		FOCUS = k.from;
		SDL_Event e = {};
		e.type = SDL_KEYDOWN;
		e.key.keysym.sym = k.key;
		EXPECT_EQ(handle_event(&e, 0, nullptr), 0);
		EXPECT_EQ(FOCUS, k.to);
	}
	for (int right = 0; right < 2; right++) {
		FOCUS = right ? 1 : 0;
		SDL_Event e = {};
		e.type = SDL_CONTROLLERBUTTONDOWN;
		e.cbutton.button = right ? SDL_CONTROLLER_BUTTON_DPAD_RIGHT : SDL_CONTROLLER_BUTTON_DPAD_LEFT;
		EXPECT_EQ(handle_event(&e, 0, nullptr), 0);
		EXPECT_EQ(FOCUS, right ? 0 : 1) << "the D-pad's " << (right ? "right" : "left");
	}

	// The working screen: a quarter of the bar filled from the right, the clock left.
	S.state = WORKING;
	S.progress = 0.25;
	S.steps = 7;
	S.step = 3;
	snprintf(S.step_label, sizeof S.step_label, "%s", "Compiling");
	S.started_ms = SDL_GetTicks() - 754000;
	FOCUS = NO_FOCUS;
	draw();
	grab();
	EXPECT_EQ(rgb(911, 166), RGB_GOLD);
	EXPECT_EQ(rgb(912 - 216, 166), RGB_GOLD);
	EXPECT_EQ(rgb(912 - 217, 166), (Rgb{30, 24, 60}));
	EXPECT_EQ(rgb(48, 166), (Rgb{30, 24, 60}));
	int w = 0;
	(void)TTF_SizeUTF8(F_BODY, "12:34", &w, nullptr);
	ink(112, 150, &a, &b);
	EXPECT_GE(a, 48) << "the clock at the left margin";
	EXPECT_LE(a, 50) << "the clock at the left margin";
	EXPECT_GE(b, 905);
	EXPECT_LE(b, 912);
	EXPECT_EQ(B[0].x, 48) << "Cancel at the left";
	EXPECT_EQ(FOCUS, 0);
	save("arabic-working");

	// Beside Cancel, at the right margin: the hint, then "Cancelling…" once cancelled.
	for (int cancelled = 0; cancelled < 2; cancelled++) {
		SCOPED_TRACE(cancelled ? "cancelled" : "running");
		S.cancelled = cancelled;
		draw();
		grab();
		int right = -1, clear = B[0].x + B[0].w + 4;  // right of the ring
		for (int y = 500; y < 552; y++)
			for (int x = clear + 1; x < 960; x++)
				if (!(rgb(x, y) == rgb(959, y)))
					right = std::max(right, x);
		EXPECT_GE(right, 905) << "the line ends at the right margin";
		EXPECT_LE(right, 912);
	}
	S.cancelled = 0;
}

}  // namespace
