// A class-heavy start: XML parsed and written back, regular expressions, streams, dates and an
// HTTP client set up (no request is sent). Prints one line so that the work cannot be skipped.
import java.io.StringReader;
import java.io.StringWriter;
import java.net.http.HttpClient;
import java.time.Duration;
import java.time.ZonedDateTime;
import java.time.format.DateTimeFormatter;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import java.util.stream.IntStream;
import javax.xml.parsers.DocumentBuilderFactory;
import javax.xml.transform.TransformerFactory;
import javax.xml.transform.dom.DOMSource;
import javax.xml.transform.stream.StreamResult;
import org.w3c.dom.Document;
import org.xml.sax.InputSource;

public class ClassHeavy {
    public static void main(String[] args) throws Exception {
        Document doc = DocumentBuilderFactory.newInstance().newDocumentBuilder()
                .parse(new InputSource(new StringReader("<a><b n='1'>x</b><b n='2'>y</b></a>")));
        StringWriter xml = new StringWriter();
        TransformerFactory.newInstance().newTransformer()
                .transform(new DOMSource(doc), new StreamResult(xml));
        String words = IntStream.range(0, 200).mapToObj(i -> "w" + i)
                .filter(Pattern.compile("w[0-9]*7").asPredicate())
                .collect(Collectors.joining(","));
        HttpClient client = HttpClient.newBuilder().connectTimeout(Duration.ofSeconds(1)).build();
        String when = DateTimeFormatter.ISO_OFFSET_DATE_TIME.format(ZonedDateTime.now());
        System.out.println(xml.toString().length() + " " + words.length() + " "
                + client.version() + " " + when.length());
    }
}
