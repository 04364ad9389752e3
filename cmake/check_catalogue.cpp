// check_catalogue.cpp: the build's check of each catalogue it compiles, with the
// launcher's own rule: a translation that takes other arguments than its original, or
// prints them otherwise (a width or precision of its own, "%999999999d"), fails the
// build, which msgfmt's own check lets pass. A numbered argument ("%1$s") that names
// the original's conversion passes.
//
//   bkf_check_catalogue FILE.mo...

#include "launcher.h"

int
main(int argc, char **argv)
{
	int bad = 0;
	for (int i = 1; i < argc; i++) {
		int n = catalogue_faults(argv[i]);
		if (n < 0)
			fprintf(stderr, "check_catalogue: %s cannot be used as a catalogue\n", argv[i]);
		else if (n > 0)
			fprintf(stderr, "check_catalogue: %s: %d translation%s would not be used\n",
				argv[i], n, n == 1 ? "" : "s");
		bad |= n != 0;
	}
	return bad;
}
