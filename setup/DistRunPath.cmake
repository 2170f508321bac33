# Run as a script with -DPROGRAM=<file>: the distributed program keeps only $ORIGIN in its run
# path, so an installed copy loads the libraries beside it and never the build tree's.
file(RPATH_SET FILE "${PROGRAM}" NEW_RPATH "$ORIGIN")
