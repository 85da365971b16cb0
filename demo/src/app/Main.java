package app;

import java.security.CodeSource;

/**
 * The demo application's entry, in a jar of its own: it needs hello.jar on the class path, so it
 * shows that both jars of the bundle reached the JVM. It prints the jar each class came from,
 * then what hello.Hello prints (see there).
 *
 *   jar.main=PATH       the jar of this class
 *   jar.library=PATH    the jar of hello.Hello
 */
public final class Main {
    private Main() {}

    static String jarOf(Class<?> c) {
        CodeSource source = c.getProtectionDomain().getCodeSource();
        return source == null ? "unknown" : source.getLocation().getPath();
    }

    public static void main(String[] args) {
        System.out.println("jar.main=" + jarOf(Main.class));
        System.out.println("jar.library=" + jarOf(hello.Hello.class));
        hello.Hello.main(args);
    }
}
