// language.cpp: the launcher in the player's language. choose_language() reads the
// locale variables the way GNU gettext ranks them and loads the first catalogue that
// exists (a GNU .mo file) into a static buffer; tr() looks a text up in it. No locale
// needs to be generated on the machine: nothing here goes through setlocale.
// Start reading at choose_language().

#include "launcher.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// [SECTION] Globals -----------------------------------------------------------------

char LANG_CODE[32];  // the catalogue's language ("de", "pt_BR"); empty: English

static char MO[1 << 18];    // the catalogue file; the launcher's own is some 10 KiB
static size_t MO_SIZE;      // 0: no catalogue, English
static Uint32 MO_N;         // its number of texts
static Uint32 MO_ORIG, MO_TRANS;  // where its tables of originals and translations are
static int MO_SWAPPED;      // written on a machine of the other byte order
static unsigned char USABLE[4096];  // per text: its translation may stand in for it

// [SECTION] The catalogue -----------------------------------------------------------

static Uint32
word(size_t at)
{
	Uint32 v;
	memcpy(&v, MO + at, 4);
	return MO_SWAPPED ? SDL_Swap32(v) : v;
}

// Text i of the table at t (originals or translations), or null when the entry does
// not lie within the file or is not NUL-terminated there.
static const char *
entry(Uint32 t, Uint32 i, Uint32 *len)
{
	size_t at = (size_t)t + (size_t)i * 8;
	if (at + 8 > MO_SIZE)
		return nullptr;
	Uint32 n = word(at), off = word(at + 4);
	if ((size_t)off + n >= MO_SIZE || MO[off + n] != '\0')
		return nullptr;
	if (len)
		*len = n;
	return MO + off;
}

// One conversion of a printf format: how it prints, and which arguments it takes, by
// their numbers from 1. A "*" width or precision takes an int argument of its own.
struct Conversion {
	char how[40];       // flags in a fixed order, width, precision, length and letter
	int arg;            // the argument printed
	int width, prec;    // the arguments a "*" takes; 0: none
};
constexpr int CONVERSIONS_MAX = 16;  // the launcher's own texts hold at most three
constexpr int ARGS_MAX = 3 * CONVERSIONS_MAX;

// The decimal number at *p (a width, a precision, an argument's number), moving *p past
// it; -1 past 9 digits, which no real format holds.
static long
digits(const char **p)
{
	long v = 0;
	int k = 0;
	for (; **p >= '0' && **p <= '9'; (*p)++)
		if (++k > 9)
			return -1;
		else
			v = v * 10 + (**p - '0');
	return v;
}

// The argument of a "*" or of the conversion itself: "N$" when the format numbers its
// arguments, else the next one. Returns 0 when numbered and unnumbered are mixed, or a
// number is out of range.
static int
argument(const char **p, int *numbered, int *next)
{
	const char *q = *p;
	long n = digits(&q);
	int here = q != *p && *q == '$';
	if (*numbered < 0)
		*numbered = here;
	if (here != *numbered)
		return 0;
	if (!here)
		return ++*next <= ARGS_MAX ? *next : 0;
	if (n < 1 || n > ARGS_MAX)
		return 0;
	*p = q + 1;
	return (int)n;
}

// The conversions of a printf format, in order, into c (at most CONVERSIONS_MAX), and
// in *top the number of arguments they take; their count, or -1 when the format holds
// one the launcher never writes (a "%n", an unknown letter), mixes numbered and
// unnumbered arguments, or skips an argument number (the C library cannot then tell
// the types of the arguments).
static int
conversions(const char *f, Conversion *c, int *top)
{
	int n = 0, numbered = -1, next = 0, used[ARGS_MAX + 1] = {};
	for (const char *p = f; *p; p++) {
		if (*p != '%')
			continue;
		if (*++p == '%')
			continue;
		if (n == CONVERSIONS_MAX)
			return -1;
		Conversion *v = &c[n++];
		*v = {};
		const char *q = p;
		long num = digits(&q);
		int pos = 0;
		if (q != p && *q == '$') {  // "%N$": the numbers of the others follow it
			if (numbered == 0 || num < 1 || num > ARGS_MAX)
				return -1;
			numbered = 1;
			pos = (int)num;
			p = q + 1;
		}
		static const char FLAGS[] = "-+ #0'";
		int flags = 0;
		for (const char *at; *p && (at = strchr(FLAGS, *p)); p++)
			flags |= 1 << (at - FLAGS);
		size_t k = 0;
		for (int i = 0; FLAGS[i]; i++)
			if (flags & 1 << i)
				v->how[k++] = FLAGS[i];
		for (int part = 0; part < 2; part++) {  // the width, then the precision
			if (part == 1 && *p != '.')
				break;
			if (part == 1)
				v->how[k++] = *p++;
			if (*p == '*') {
				p++;
				int a = argument(&p, &numbered, &next);
				if (!a)
					return -1;
				used[a] = 1;
				*(part ? &v->prec : &v->width) = a;
				v->how[k++] = '*';
			} else if (*p >= '0' && *p <= '9') {
				long w = digits(&p);
				if (w < 0)
					return -1;
				k += (size_t)snprintf(v->how + k, sizeof v->how - k, "%ld", w);
			} else if (part == 1) {
				v->how[k++] = '0';  // "%.s" is "%.0s"
			}
		}
		for (int i = 0; i < 2 && *p && strchr("hlLqjzt", *p); i++)
			v->how[k++] = *p++;
		if (!*p || !strchr("diouxXcseEfFgGaA", *p))
			return -1;
		v->how[k++] = *p;
		v->how[k] = '\0';
		if (!pos) {  // unnumbered: the next argument, after those of its "*"s
			if (numbered == 1 || next == ARGS_MAX)
				return -1;
			numbered = 0;
			pos = ++next;
		}
		v->arg = pos;
		used[pos] = 1;
	}
	*top = 0;
	for (int a = 1; a <= ARGS_MAX; a++)
		if (used[a])
			*top = a;
	for (int a = 1; a <= *top; a++)
		if (!used[a])
			return -1;
	return n;
}

// Whether a translation takes the same arguments as its original, each printed exactly
// as the original prints it (flags, width and precision included: a width the original
// lacks would make every frame format a text of that width). A translation may number
// its arguments ("%2$s ... %1$d") to put them in another order. Otherwise it is outside
// text that must not become a format, and English stands.
int
same_conversions(const char *original, const char *translation)
{
	Conversion a[CONVERSIONS_MAX], b[CONVERSIONS_MAX];
	int top_a, top_b;
	int na = conversions(original, a, &top_a), nb = conversions(translation, b, &top_b);
	if (na < 0 || nb < 0 || top_a != top_b)
		return 0;
	// Every argument is used (conversions saw to that), and each conversion of the
	// translation is one of the original's: the same argument, printed the same way.
	for (int j = 0; j < nb; j++) {
		int found = 0;
		for (int i = 0; i < na && !found; i++)
			found = a[i].arg == b[j].arg && a[i].width == b[j].width &&
				a[i].prec == b[j].prec && !strcmp(a[i].how, b[j].how);
		if (!found)
			return 0;
	}
	return 1;
}

// A catalogue that is there but cannot be used: the packager hears why, the player
// gets English. Returns 0.
static int
refused(const char *path, const char *why)
{
	MO_SIZE = 0;
	fprintf(stderr, "launcher: %s: %s; English is shown\n", path, why);
	return 0;
}

// Loads the catalogue at path when it is a well-formed GNU .mo file in UTF-8 whose
// originals are sorted; marks which of its translations may be used. Returns 1 when it
// was taken.
static int
load_mo(const char *path)
{
	MO_SIZE = 0;
	int fd = open_regular(AT_FDCWD, path, O_RDONLY, 0);
	if (fd < 0 && errno != ENXIO)
		return 0;  // no catalogue there: English, without a word
	struct stat st = {};
	size_t got = 0;
	if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size > 28 && (size_t)st.st_size < sizeof MO)
		for (ssize_t n; got < (size_t)st.st_size; got += (size_t)n)
			if ((n = read(fd, MO + got, (size_t)st.st_size - got)) <= 0)
				break;
	if (fd >= 0)
		(void)close(fd);
	if (got < 28 || got != (size_t)st.st_size)
		return refused(path, "it cannot be read whole, or is no catalogue");
	MO[got] = '\0';

	Uint32 magic;
	memcpy(&magic, MO, 4);
	MO_SWAPPED = magic == 0xde120495u;
	if (magic != 0x950412deu && !MO_SWAPPED)
		return refused(path, "it is no catalogue");
	MO_SIZE = got;
	MO_N = word(8);
	MO_ORIG = word(12);
	MO_TRANS = word(16);
	const char *head = MO_N ? entry(MO_TRANS, 0, nullptr) : nullptr;
	const char *first = MO_N ? entry(MO_ORIG, 0, nullptr) : nullptr;
	if (MO_N == 0 || MO_N > sizeof USABLE || !head || !first || first[0])
		return refused(path, "its header is missing or broken");
	const char *cs = strcasestr(head, "charset=");
	if (!cs || (strncasecmp(cs + 8, "UTF-8", 5) != 0 && strncasecmp(cs + 8, "UTF8", 4) != 0))
		return refused(path, "it is not in UTF-8");
	const char *prev = "";
	for (Uint32 i = 0; i < MO_N; i++) {
		const char *o = entry(MO_ORIG, i, nullptr), *t = entry(MO_TRANS, i, nullptr);
		if (!o || !t || (i > 0 && strcmp(prev, o) >= 0))
			return refused(path, "it is broken, or its texts are not sorted");
		USABLE[i] = i > 0 && t[0] && same_conversions(o, t);
		if (i > 0 && t[0] && !USABLE[i])
			fprintf(stderr, "launcher: %s: the translation of \"%s\" takes other "
				"arguments, or prints them otherwise; English is shown\n", path, o);
		prev = o;
	}
	return 1;
}

// The build's check of a catalogue it compiled: how many of its translations the
// launcher would not use, each named in a "launcher: " line; -1 when the catalogue
// would not be used at all. No catalogue is loaded afterwards.
int
catalogue_faults(const char *path)
{
	if (!load_mo(path))
		return -1;
	int n = 0;
	for (Uint32 i = 1; i < MO_N; i++) {
		const char *t = entry(MO_TRANS, i, nullptr);
		n += t && t[0] && !USABLE[i];
	}
	MO_SIZE = 0;
	return n;
}

const char *
tr(const char *text)
{
	if (!MO_SIZE)
		return text;
	Uint32 lo = 1, hi = MO_N;  // entry 0 is the catalogue's header
	while (lo < hi) {
		Uint32 mid = lo + (hi - lo) / 2;
		int c = strcmp(text, entry(MO_ORIG, mid, nullptr));
		if (c == 0)
			return USABLE[mid] ? entry(MO_TRANS, mid, nullptr) : text;
		if (c < 0)
			hi = mid;
		else
			lo = mid + 1;
	}
	return text;
}

// The catalogue's translations that tr() hands out, one by one from 0; null past the
// last. The fonts are checked against them.
const char *
translation(Uint32 i)
{
	for (Uint32 k = 1; MO_SIZE && k < MO_N; k++)
		if (USABLE[k] && i-- == 0)
			return entry(MO_TRANS, k, nullptr);
	return nullptr;
}

// Back to English: the catalogue is put aside, as when none was found.
void
english()
{
	MO_SIZE = 0;
	LANG_CODE[0] = '\0';
}

// [SECTION] The player's language ---------------------------------------------------

// Where the catalogues are: BKF_LOCALEDIR; else beside the launcher's bin/ as
// installed (../share/locale), else the build tree's own (locale/ beside it).
static int
locale_dir(int which, char *out, size_t size)
{
	const char *set = env_or("BKF_LOCALEDIR", nullptr);
	if (set) {
		int n = snprintf(out, size, "%s", set);
		return which == 0 && n > 0 && (size_t)n < size;
	}
	char exe[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
	if (n <= 0)
		return 0;
	exe[n] = '\0';
	char *slash = strrchr(exe, '/');
	if (!slash)
		return 0;
	*slash = '\0';
	int k = snprintf(out, size, which == 0 ? "%s/../share/locale" : "%s/locale", exe);
	return which < 2 && k > 0 && (size_t)k < size;
}

// Loads the catalogue of exactly this language name from the first folder that has it.
static int
load_language(const char *lang)
{
	for (int which = 0;; which++) {
		char dir[PATH_MAX], path[PATH_MAX + 96];
		if (!locale_dir(which, dir, sizeof dir))
			return 0;
		int n = snprintf(path, sizeof path, "%s/%s/LC_MESSAGES/brackenfold-launcher.mo",
			dir, lang);
		if (n > 0 && (size_t)n < sizeof path && load_mo(path)) {
			snprintf(LANG_CODE, sizeof LANG_CODE, "%s", lang);
			return 1;
		}
	}
}

// Where a language of its own has no catalogue, the one its readers take instead:
// Hong Kong and Macau read Traditional Chinese, and Taiwan's never falls back to the
// Simplified of a bare "zh"; Singapore and a bare "zh" read Simplified; Norwegian and
// Nynorsk readers read Bokmål.
static const char *
stand_in(const char *lang)
{
	static const char *const PAIRS[][2] = {
		{"zh_HK", "zh_TW"}, {"zh_MO", "zh_TW"}, {"zh_TW", "zh_TW"},
		{"zh_SG", "zh_CN"}, {"zh", "zh_CN"},
		{"no", "nb"}, {"nn", "nb"},
	};
	for (const auto &p : PAIRS)
		if (!strcmp(lang, p[0]))
			return p[1];
	return nullptr;
}

// Tries the catalogue of one language name ("pt_BR"), then its stand-in, then the same
// for its language alone ("pt"). A name with a stand-in goes no further. Returns 1 when
// one was loaded.
static int
try_language(const char *name, size_t len)
{
	char lang[sizeof LANG_CODE];
	if (len == 0 || len >= sizeof lang)
		return 0;
	for (size_t i = 0; i < len; i++)  // a language's name, never a path of its own
		if (!((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= 'A' && name[i] <= 'Z') ||
			(name[i] >= '0' && name[i] <= '9') || name[i] == '_' || name[i] == '-'))
			return 0;
	memcpy(lang, name, len);
	lang[len] = '\0';
	for (int cut = 0; cut < 2; cut++) {
		if (cut) {
			char *region = strchr(lang, '_');
			if (!region)
				return 0;
			*region = '\0';
		}
		if (load_language(lang))
			return 1;
		const char *other = stand_in(lang);
		if (other)
			return load_language(other);
	}
	return 0;
}

// One entry of a language list ("de_DE.UTF-8@euro"): its language and region only.
static size_t
language_of(const char *p, size_t n)
{
	size_t k = 0;
	while (k < n && p[k] != '.' && p[k] != '@')
		k++;
	return k;
}

// Chooses the language with GNU gettext's ranks: the message locale is the first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty; none, or exactly C or POSIX,
// is English whatever else is set. Otherwise the LANGUAGE list, when set, comes first,
// then the message locale; a region falls back to its language, and an English entry
// ends the search, English needing no catalogue, as does an entry C or POSIX. Returns 1
// when a catalogue is loaded.
int
choose_language()
{
	MO_SIZE = 0;
	LANG_CODE[0] = '\0';
	const char *locale = env_or("LC_ALL", nullptr);
	if (!locale)
		locale = env_or("LC_MESSAGES", nullptr);
	if (!locale)
		locale = env_or("LANG", nullptr);
	if (!locale || !strcmp(locale, "C") || !strcmp(locale, "POSIX"))
		return 0;
	const char *lists[2] = {env_or("LANGUAGE", ""), locale};
	for (const char *list : lists) {
		for (const char *p = list; *p;) {
			size_t n = strcspn(p, ":");
			size_t k = language_of(p, n);
			if ((k == 2 && !strncmp(p, "en", 2)) || (k > 2 && !strncmp(p, "en_", 3)))
				return 0;
			if ((n == 1 && p[0] == 'C') || (n == 5 && !strncmp(p, "POSIX", 5)))
				return 0;  // as gettext: the untranslated texts
			if (try_language(p, k))
				return 1;
			p += n + (p[n] == ':');
		}
	}
	return 0;
}
