/* A runtime launcher library that starts nothing: its entry returns success at once, so a
 * start-up measurement counts the launcher and not the runtime. */

int VEK_Launch(int argc, char** argv, int a3, const char** a4, int a5, const char** a6,
               const char* a7, const char* a8, const char* a9, const char* a10, int a11, int a12,
               int a13, int a14);

int VEK_Launch(int argc, char** argv, int a3, const char** a4, int a5, const char** a6,
               const char* a7, const char* a8, const char* a9, const char* a10, int a11, int a12,
               int a13, int a14) {
    (void)argc, (void)argv, (void)a3, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8;
    (void)a9, (void)a10, (void)a11, (void)a12, (void)a13, (void)a14;
    return 0;
}
