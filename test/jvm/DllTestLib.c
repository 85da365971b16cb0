/* A small library for the Dll tests: a constant, and a counter that starts again from 1 each
 * time the library is loaded afresh. */
int dllTestAnswer(void);
int dllTestCount(void);

int dllTestAnswer(void) {
    return 42;
}

int dllTestCount(void) {
    static int calls = 0;
    return ++calls;
}
