// signal_note.cpp: a stand-in for the installer's interpreter or for the game that notes
// the signal state the launcher started it with, before any interpreter could change it
// (Python ignores SIGPIPE and SIGXFSZ as it starts, perl SIGFPE, a shell resets the
// mask): one line "WHO BLOCKED IGNORED", the masks as /proc/self/status gives them,
// appended to the file $BKF_SIGNAL_NOTE. WHO is its last argument. Standing in for the
// interpreter (that argument is an installer's mode) it then runs /usr/bin/python3 with
// its arguments; standing in for the game it ends with status 0.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int
main(int argc, char **argv)
{
	FILE *in = fopen("/proc/self/status", "r");
	const char *to = getenv("BKF_SIGNAL_NOTE");
	if (!in || !to || argc < 2)
		return 2;
	char line[256], blocked[64] = "?", ignored[64] = "?";
	while (fgets(line, sizeof line, in)) {
		(void)sscanf(line, "SigBlk: %63s", blocked);
		(void)sscanf(line, "SigIgn: %63s", ignored);
	}
	(void)fclose(in);
	FILE *out = fopen(to, "a");
	if (!out)
		return 2;
	const char *who = argv[argc - 1];
	fprintf(out, "%s %s %s\n", who, blocked, ignored);
	if (fclose(out) != 0)
		return 2;
	if (strcmp(who, "--status") != 0 && strcmp(who, "--download") != 0)
		return 0;
	argv[0] = const_cast<char *>("/usr/bin/python3");
	execv(argv[0], argv);
	return 127;
}
