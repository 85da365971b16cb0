package hello;

import java.util.ArrayList;
import java.util.List;

/**
 * Shows what reached the Java program through the launcher, one "key=value"
 * line each, so people can read it and tests can compare it:
 *
 *   argc=N
 *   arg=VALUE                          one line per argument, in order
 *   property.tarnwick.app-path=VALUE
 *   property.hello.message=VALUE       set by the bundle's java-options
 *   property.NAME=VALUE                each name listed in -Dhello.properties=A,B
 *   env.DYLD_LIBRARY_PATH=VALUE
 *   env.NAME=VALUE                     each name listed in -Dhello.env=A,B
 *
 * A property or variable that is not set prints as "unset=property.NAME" or
 * "unset=env.NAME". Values are escaped: \\ \n \r \t, \xHH for other control
 * characters, and a backslash, 'u' and four hex digits for each UTF-16 unit
 * outside ASCII.
 * -Dhello.exit=N makes the program exit with status N.
 */
public final class Hello {
    private Hello() {}

    static String escape(String s) {
        StringBuilder out = new StringBuilder(s.length());
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            switch (c) {
                case '\\': out.append("\\\\"); break;
                case '\n': out.append("\\n"); break;
                case '\r': out.append("\\r"); break;
                case '\t': out.append("\\t"); break;
                default:
                    if (c >= 0x20 && c <= 0x7e) {
                        out.append(c);
                    } else if (c < 0x80) {
                        out.append(String.format("\\x%02x", (int) c));
                    } else {
                        out.append(String.format("\\u%04x", (int) c));
                    }
            }
        }
        return out.toString();
    }

    static void show(String key, String value) {
        System.out.println(value == null ? "unset=" + key : key + "=" + escape(value));
    }

    static List<String> names(String first, String listProperty) {
        List<String> names = new ArrayList<>();
        names.add(first);
        String extra = System.getProperty(listProperty, "");
        for (String n : extra.split(",")) {
            if (!n.isEmpty()) {
                names.add(n);
            }
        }
        return names;
    }

    public static void main(String[] args) {
        System.out.println("argc=" + args.length);
        for (String a : args) {
            show("arg", a);
        }
        show("property.tarnwick.app-path", System.getProperty("tarnwick.app-path"));
        for (String n : names("hello.message", "hello.properties")) {
            show("property." + n, System.getProperty(n));
        }
        for (String n : names("DYLD_LIBRARY_PATH", "hello.env")) {
            show("env." + n, System.getenv(n));
        }
        System.out.flush();
        System.exit(Integer.getInteger("hello.exit", 0));
    }
}
