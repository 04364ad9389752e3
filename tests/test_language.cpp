// test_language.cpp: the launcher in the player's language. Catalogues are made here
// with msgfmt from small .po files in a locale folder of the test's own (BKF_LOCALEDIR):
// which language the locale variables choose, as GNU gettext ranks them; that English
// needs no catalogue; that a translation whose conversions differ from its original's
// is not used; and that a catalogue that is broken is no catalogue at all.

#include "fakes.h"

#include <string>
#include <vector>

namespace {

const char *const VARS[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE", "BKF_LOCALEDIR"};

class Language : public ::testing::Test {
protected:
	std::string dir;
	std::vector<std::string> saved;

	void SetUp() override
	{
		for (const char *v : VARS) {
			const char *value = getenv(v);
			saved.push_back(value ? std::string("=") + value : std::string());
			(void)unsetenv(v);
		}
		dir = temp_dir("language");
		ASSERT_EQ(setenv("BKF_LOCALEDIR", dir.c_str(), 1), 0);
	}

	void TearDown() override
	{
		for (size_t i = 0; i < std::size(VARS); i++) {
			if (saved[i].empty())
				(void)unsetenv(VARS[i]);
			else
				(void)setenv(VARS[i], saved[i].c_str() + 1, 1);
		}
		(void)choose_language();  // back to English for the tests after this one
		remove_tree(dir);
	}

	// A catalogue for lang that says "Quit" as word, made with msgfmt; extra entries
	// follow as written.
	void catalogue(const std::string &lang, const std::string &word,
		const std::string &extra = "")
	{
		std::string po = dir + "/" + lang + ".po";
		write_file(po, "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
			"msgid \"Quit\"\nmsgstr \"" + word + "\"\n\n" + extra);
		std::string out = dir + "/" + lang + "/LC_MESSAGES";
		make_dirs(out);
		std::string mo = out + "/brackenfold-launcher.mo";
		ASSERT_TRUE(msgfmt(mo.c_str(), po.c_str())) << "msgfmt -o " << mo << " " << po;
	}

	// msgfmt -o mo po; true when it succeeded.
	static bool msgfmt(const char *mo, const char *po)
	{
		return run_program({"msgfmt", "-o", mo, po}) == 0;
	}
};

void
set(const char *name, const char *value)
{
	if (value)
		(void)setenv(name, value, 1);
	else
		(void)unsetenv(name);
}

// Which catalogue the variables choose, with de, fr, pt and pt_BR catalogues there.
TEST_F(Language, TheVariablesChooseAsGettextRanksThem)
{
	catalogue("de", "Beenden");
	catalogue("fr", "Quitter");
	catalogue("pt", "Sair (pt)");
	catalogue("pt_BR", "Sair");
	const char *U = nullptr;
	struct {
		const char *lc_all, *lc_messages, *lang, *language, *quit;
	} rows[] = {
		{U, U, U, U, "Quit"},                              // nothing set: English
		{U, U, "de_DE.UTF-8", U, "Beenden"},
		{U, U, "de_AT", U, "Beenden"},                     // a region falls back
		{U, U, "de_DE@euro", U, "Beenden"},
		{U, U, "pt_BR.UTF-8", U, "Sair"},                  // the region's own comes first
		{U, U, "pt_PT.UTF-8", U, "Sair (pt)"},
		{U, U, "fr_FR.UTF-8", "de", "Beenden"},            // LANGUAGE before the locale
		{U, U, "fr_FR.UTF-8", "sv:de:fr", "Beenden"},      // an unknown entry is passed over
		{U, U, "fr_FR.UTF-8", "sv", "Quitter"},            // then the locale itself
		{U, U, "fr_FR.UTF-8", "en:de", "Quit"},            // English ends the search
		{U, U, "fr_FR.UTF-8", "en_GB:de", "Quit"},
		{U, U, "fr_FR.UTF-8", "C:de", "Quit"},              // so does C or POSIX
		{U, U, "fr_FR.UTF-8", "sv:POSIX:de", "Quit"},
		{U, U, "fr_FR.UTF-8", "C.UTF-8:de", "Beenden"},     // a locale's name, no language
		{U, U, "en_US.UTF-8", U, "Quit"},
		{U, U, "C", "de", "Quit"},                         // C is English whatever is set
		{U, U, "POSIX", "de", "Quit"},
		{U, U, "C.UTF-8", "de", "Beenden"},                // C.UTF-8 is not C
		{U, U, "C.UTF-8", U, "Quit"},
		{"fr_FR", "de_DE", "de_DE", U, "Quitter"},         // LC_ALL first
		{U, "fr_FR", "de_DE", U, "Quitter"},               // then LC_MESSAGES
		{"", "", "de_DE", U, "Beenden"},                   // empty counts as unset
		{"C", U, "de_DE", "de", "Quit"},
		{U, U, "sv_SE.UTF-8", U, "Quit"},                  // no catalogue: English
		{U, U, "de_DE", "", "Beenden"},
		{U, U, "xx_YY", "::de", "Beenden"},
		{U, U, "../../etc", U, "Quit"},                    // never a path of its own
		{U, U, "de/../de", U, "Quit"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(::testing::Message() << "LC_ALL " << (r.lc_all ? r.lc_all : "unset")
			<< ", LC_MESSAGES " << (r.lc_messages ? r.lc_messages : "unset") << ", LANG "
			<< (r.lang ? r.lang : "unset") << ", LANGUAGE " << (r.language ? r.language : "unset"));
		set("LC_ALL", r.lc_all);
		set("LC_MESSAGES", r.lc_messages);
		set("LANG", r.lang);
		set("LANGUAGE", r.language);
		(void)choose_language();
		EXPECT_STREQ(tr("Quit"), r.quit);
		EXPECT_STREQ(tr("A text no catalogue has"), "A text no catalogue has");
	}
}

// A language without a catalogue of its own takes the one its readers read: Hong Kong
// and Macau Traditional Chinese, Singapore and a bare "zh" Simplified, Norwegian and
// Nynorsk Bokmål, Portugal and a bare "pt" European Portuguese, Latin America Spanish.
// Taiwan's Chinese never falls to Simplified, and a catalogue of the exact name wins.
TEST_F(Language, LanguagesWithoutACatalogueTakeTheOneTheirReadersRead)
{
	catalogue("zh_CN", "退出");
	catalogue("zh_TW", "結束");
	catalogue("nb", "Avslutt");
	catalogue("pt", "Sair (pt)");
	catalogue("pt_BR", "Sair");
	catalogue("es", "Salir");
	struct {
		const char *lang, *quit, *code;
	} rows[] = {
		{"zh_CN.UTF-8", "退出", "zh_CN"},
		{"zh_TW.UTF-8", "結束", "zh_TW"},
		{"zh_HK.UTF-8", "結束", "zh_TW"},
		{"zh_MO", "結束", "zh_TW"},
		{"zh_SG.UTF-8", "退出", "zh_CN"},
		{"zh", "退出", "zh_CN"},
		{"no_NO.UTF-8", "Avslutt", "nb"},
		{"nn_NO.UTF-8", "Avslutt", "nb"},
		{"nb_NO.UTF-8", "Avslutt", "nb"},
		{"pt_PT.UTF-8", "Sair (pt)", "pt"},
		{"pt", "Sair (pt)", "pt"},
		{"pt_BR.UTF-8", "Sair", "pt_BR"},
		{"es_419.UTF-8", "Salir", "es"},
		{"es_MX.UTF-8", "Salir", "es"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.lang);
		set("LANG", r.lang);
		EXPECT_EQ(choose_language(), 1);
		EXPECT_STREQ(tr("Quit"), r.quit);
		EXPECT_STREQ(LANG_CODE, r.code);
	}
	// Without a Traditional catalogue, Taiwan and Hong Kong read English, not Simplified.
	remove_tree(dir + "/zh_TW");
	for (const char *lang : {"zh_TW.UTF-8", "zh_HK.UTF-8"}) {
		SCOPED_TRACE(lang);
		set("LANG", lang);
		EXPECT_EQ(choose_language(), 0);
		EXPECT_STREQ(tr("Quit"), "Quit");
	}
	// A catalogue of Nynorsk's own comes before Bokmål.
	catalogue("nn", "Avslutt (nn)");
	set("LANG", "nn_NO.UTF-8");
	EXPECT_EQ(choose_language(), 1);
	EXPECT_STREQ(tr("Quit"), "Avslutt (nn)");
}

// A translation that takes other arguments than its original (count, order, kind), or
// prints one otherwise (flags, width, precision), is outside text: it is not used, and
// says so once, where the catalogue is loaded. Numbered arguments may reorder the
// original's conversions, each printed as the original prints it.
TEST_F(Language, TranslationsWithOtherConversionsAreNotUsed)
{
	struct {
		const char *original, *translation;
		bool used;
	} rows[] = {
		{"Step %d of %d: %s", "Schritt %d von %d: %s", true},
		{"Step %d of %d: %s", "Schritt %d von %d", false},           // one fewer
		{"Step %d of %d: %s", "Schritt %d von %d: %s %s", false},    // one more
		{"Step %d of %d: %s", "%s: Schritt %d von %d", false},       // another order
		{"Step %d of %d: %s", "Schritt %s von %d: %s", false},       // another kind
		{"Step %d of %d: %s", "Schritt %i von %d: %s", false},       // another letter
		{"Step %d of %d: %s", "%3$s: Schritt %1$d von %2$d", true},  // numbered, reordered
		{"Step %d of %d: %s", "Schritt %2$d von %1$d: %3$s", true},  // the translator's word
		{"Step %d of %d: %s", "%3$s: Schritt %1$d von %3$d", false}, // 3 is no number
		{"Step %d of %d: %s", "%3$s: Schritt %1$d", false},          // 2 is skipped
		{"Step %d of %d: %s", "%3$s: %1$d von %2$d, %1$d", true},    // one used twice
		{"Step %d of %d: %s", "%3$s: Schritt %d von %2$d", false},   // mixed
		{"Step %d of %d: %s", "%4$s: %1$d von %2$d %3$s", false},    // a fourth
		{"Step %d of %d: %s", "%0$s: %1$d von %2$d", false},
		{"Step %d of %d: %s", "Schritt %999999999d von %d: %s", false},  // a width of its own
		{"Step %d of %d: %s", "Schritt %d von %d: %.9999999s", false},   // a precision
		{"Step %d of %d: %s", "Schritt %*d von %d: %s", false},          // one from the arguments
		{"Step %d of %d: %s", "Schritt %-d von %d: %s", false},          // a flag
		{"Step %d of %d: %s", "Schritt %ld von %d: %s", false},          // a length
		{"Step %d of %d: %s", "Schritt %1$999999999d von %2$d: %3$s", false},
		{"Step %d of %d: %s", "Schritt %1$*2$d von %2$d: %3$s", false},
		{"could not run (%.300s).", "(%.300s) konnte nicht laufen.", true},
		{"could not run (%.300s).", "konnte nicht laufen (%s).", false},    // no precision
		{"could not run (%.300s).", "konnte nicht laufen (%.301s).", false},
		{"could not run (%.300s).", "konnte nicht laufen (%1$.300s).", true},
		{"could not run (%.300s).", "konnte nicht laufen (%1$.3000s).", false},
		{"could not run (%.300s).", "konnte nicht laufen (%10.300s).", false},
		{"%-5d|%.*s", "%-5d|%.*s", true},                                   // a * of the original's
		{"%-5d|%.*s", "%1$-5d|%3$.*2$s", true},
		{"%-5d|%.*s", "%1$-5d|%2$.*3$s", false},                            // the * and the text swapped
		{"%+05d", "%0+5d", true},                                           // flags in any order
		{"%+05d", "%+5d", false},
		{"%.s", "%.0s", true},
		{"%1$s %2$s", "%2$s %1$s", true},                                   // a numbered original
		{"%1$s %2$s", "%s %s", true},
		{"%s", "%n", false},
		{"%s", "%m", false},                                                // no argument: not a conversion of ours
		{"%s", "%1234567890$s", false},
		{"%s", "%", false},
		{"The logs are in %s", "Die Protokolle liegen in %s", true},
		{"The logs are in %s", "Die Protokolle liegen in %n", false},
		{"The logs are in %s", "100%% in %s", true},
		{"The logs are in %s", "100% in %s", false},                 // "% i" is a conversion
		{"is %zu bytes", "hat %zu Bytes", true},
		{"is %zu bytes", "hat %d Bytes", false},
		{"has %llu.%llu GB", "hat %llu,%llu GB", true},
		{"has %llu.%llu GB", "hat %lu,%llu GB", false},
		{"could not run (%.300s).", "konnte nicht laufen (%.300s).", true},
		{"could not run (%.300s).", "konnte nicht laufen (%.*s).", false},
		{"Quit", "Beenden", true},
		{"Quit", "Beenden %s", false},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(::testing::Message() << r.original << " -> " << r.translation);
		EXPECT_EQ(same_conversions(r.original, r.translation), r.used);
	}

	catalogue("de", "Beenden", "msgid \"Step %d of %d: %s\"\nmsgstr \"%s: Schritt %d von %d\"\n\n"
		"msgid \"The logs are in %s\"\nmsgstr \"Die Protokolle liegen in %s\"\n");
	set("LANG", "de_DE.UTF-8");
	::testing::internal::CaptureStderr();
	EXPECT_EQ(choose_language(), 1);
	std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("the translation of \"Step %d of %d: %s\" takes other arguments"),
		std::string::npos) << err;
	EXPECT_STREQ(tr("Step %d of %d: %s"), "Step %d of %d: %s");
	EXPECT_STREQ(tr("The logs are in %s"), "Die Protokolle liegen in %s");
	EXPECT_STREQ(tr("Quit"), "Beenden");
	EXPECT_STREQ(LANG_CODE, "de");
}

// A wide conversion that msgfmt's own check lets pass: the launcher shows English for it
// (no frame formats a text a billion bytes wide), and the build's check of its
// catalogues refuses the catalogue, naming the text; a reordering with numbered
// arguments passes both.
TEST_F(Language, AWideConversionIsRefusedByTheLauncherAndTheBuild)
{
	const std::string reordered = "msgid \"Step %d of %d: %s\"\nmsgstr \"%3$s (%1$d/%2$d)\"\n\n";
	catalogue("de", "Beenden", "msgid \"Step %d of %d: %s\"\n"
		"msgstr \"Schritt %999999999d von %d: %s\"\n\n"
		"msgid \"The logs are in %s\"\nmsgstr \"Die Protokolle liegen in %s\"\n");
	catalogue("fr", "Quitter", reordered);
	std::string po = dir + "/de.po";
	ASSERT_EQ(run_program({"msgfmt", "--check-format", "-o", "/dev/null", po}), 0)
		<< "msgfmt lets it pass: " << po;

	set("LANG", "de_DE.UTF-8");
	::testing::internal::CaptureStderr();
	EXPECT_EQ(choose_language(), 1);
	(void)::testing::internal::GetCapturedStderr();
	EXPECT_STREQ(tr("Step %d of %d: %s"), "Step %d of %d: %s");
	EXPECT_STREQ(tr("The logs are in %s"), "Die Protokolle liegen in %s");
	set("LANG", "fr_FR.UTF-8");
	EXPECT_EQ(choose_language(), 1);
	EXPECT_STREQ(tr("Step %d of %d: %s"), "%3$s (%1$d/%2$d)");
	char shown[64];
	snprintf(shown, sizeof shown, tr("Step %d of %d: %s"), 2, 7, "Patch");
	EXPECT_STREQ(shown, "Patch (2/7)");

	std::string out = dir + "/check.out";
	std::string de = dir + "/de/LC_MESSAGES/brackenfold-launcher.mo";
	int st = run_program({BKF_CHECK_CATALOGUE, de}, out);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << BKF_CHECK_CATALOGUE << " " << de;
	std::string said = read_file(out);
	EXPECT_NE(said.find("the translation of \"Step %d of %d: %s\" takes other arguments"),
		std::string::npos) << said;
	EXPECT_NE(said.find("1 translation would not be used"), std::string::npos) << said;
	std::string fr = dir + "/fr/LC_MESSAGES/brackenfold-launcher.mo";
	EXPECT_EQ(run_program({BKF_CHECK_CATALOGUE, fr}), 0) << BKF_CHECK_CATALOGUE << " " << fr;
}

// A catalogue that is not a well-formed one is no catalogue: English, no crash, and one
// "launcher: " line that names it, for the packager. A charset named in small letters
// is UTF-8 all the same.
TEST_F(Language, BrokenCataloguesAreEnglish)
{
	catalogue("de", "Beenden");
	std::string mo = dir + "/de/LC_MESSAGES/brackenfold-launcher.mo";
	std::string good = read_file(mo);
	ASSERT_GT(good.size(), 40u);
	std::string latin1 = good;
	size_t at = latin1.find("charset=UTF-8");
	ASSERT_NE(at, std::string::npos);
	latin1.replace(at, 13, "charset=LATIN");
	std::string small = good;
	small.replace(at, 13, "charset=utf-8");
	std::string far = good;  // the first translation points past the end of the file
	unsigned off = (unsigned)far.size() + 100;
	memcpy(&far[16], &off, 4);
	struct {
		const char *name;
		std::string bytes;
	} rows[] = {
		{"empty", ""},
		{"cut short", good.substr(0, 20)},
		{"cut in its strings", good.substr(0, good.size() - 5)},
		{"not a catalogue", std::string(200, 'x')},
		{"another charset", latin1},
		{"a table outside the file", far},
	};
	set("LANG", "de_DE.UTF-8");
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		write_file(mo, r.bytes);
		::testing::internal::CaptureStderr();
		EXPECT_EQ(choose_language(), 0);
		std::string err = ::testing::internal::GetCapturedStderr();
		EXPECT_EQ(err.rfind("launcher: " + mo + ": ", 0), 0u) << err;
		EXPECT_NE(err.find("; English is shown\n"), std::string::npos) << err;
		EXPECT_STREQ(tr("Quit"), "Quit");
		EXPECT_STREQ(LANG_CODE, "");
	}
	write_file(mo, small);
	EXPECT_EQ(choose_language(), 1);
	EXPECT_STREQ(tr("Quit"), "Beenden");
	(void)remove(mo.c_str());
	ASSERT_EQ(mkfifo(mo.c_str(), 0644), 0);  // not waited on
	EXPECT_EQ(choose_language(), 0);
	(void)remove(mo.c_str());
	write_file(mo, good);
	EXPECT_EQ(choose_language(), 1);
	EXPECT_STREQ(tr("Quit"), "Beenden");
}

}  // namespace
