/*
 * A loadable library that lacks VEK_Launch, for tests of a runtime whose
 * launcher library is present but unusable.
 */
int standinNoEntryMarker(void);

int standinNoEntryMarker(void) {
    return 0;
}
