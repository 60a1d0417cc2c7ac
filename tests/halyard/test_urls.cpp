#include <gtest/gtest.h>
#include <cstring>

#include "hlyurls.h"

/*----------------------------------------------------------------------
|   parsing
+---------------------------------------------------------------------*/
TEST(Url, AllPartsUpperCaseScheme)
{
    HLY_Url url("HTTP://Example:8080/a/b?x=1#frag");
    EXPECT_TRUE(url.IsValid());
    EXPECT_EQ(url.GetScheme(), "http");
    EXPECT_EQ(url.GetSchemeId(), HLY_Uri::SCHEME_ID_HTTP);
    EXPECT_EQ(url.GetHost(), "Example"); // host case is kept
    EXPECT_EQ(url.GetPort(), 8080);
    EXPECT_EQ(url.GetPath(), "/a/b");
    EXPECT_TRUE(url.HasQuery());
    EXPECT_EQ(url.GetQuery(), "x=1");
    EXPECT_TRUE(url.HasFragment());
    EXPECT_EQ(url.GetFragment(), "frag");
    EXPECT_EQ(url.FormatRequestTarget(), "/a/b?x=1");
    EXPECT_EQ(url.FormatRequestTarget(true), "/a/b?x=1#frag");
    EXPECT_EQ(url.ToString(), "http://Example:8080/a/b?x=1#frag");
    EXPECT_EQ(url.ToString(false), "http://Example:8080/a/b?x=1");

    HLY_HttpUrl secure("HtTpS://h/");
    EXPECT_EQ(secure.GetSchemeId(), HLY_Uri::SCHEME_ID_HTTPS);
    EXPECT_EQ(secure.GetPort(), 443);
    EXPECT_EQ(secure.ToString(), "https://h/");
}

TEST(Url, MissingPathAndDefaultPorts)
{
    HLY_HttpUrl http("http://10.0.0.1");
    EXPECT_TRUE(http.IsValid());
    EXPECT_EQ(http.GetHost(), "10.0.0.1");
    EXPECT_EQ(http.GetPath(), "/");
    EXPECT_EQ(http.GetPort(), 80);
    EXPECT_EQ(http.ToString(), "http://10.0.0.1/");

    HLY_Url plain("http://10.0.0.1");
    EXPECT_EQ(plain.ToString(), "http://10.0.0.1:80/");

    // a port that is not the default one is always printed
    EXPECT_EQ(HLY_HttpUrl("http://192.168.1.20:49152").ToString(), "http://192.168.1.20:49152/");
    EXPECT_EQ(HLY_HttpUrl("https://h:80/x").ToString(), "https://h:80/x");

    // an explicit default port wins over the scheme's
    HLY_Url with_default("http://h/x", 8200);
    EXPECT_EQ(with_default.GetPort(), 8200);
    EXPECT_EQ(HLY_Url("http://h:81/x", 8200).GetPort(), 81);

    // query or fragment straight after the host: empty path, printed as "/"
    HLY_HttpUrl query("http://host?q");
    EXPECT_TRUE(query.IsValid());
    EXPECT_EQ(query.GetPath(), "");
    EXPECT_EQ(query.GetQuery(), "q");
    EXPECT_EQ(query.FormatRequestTarget(), "/?q");
    HLY_HttpUrl fragment("http://host#top");
    EXPECT_FALSE(fragment.HasQuery());
    EXPECT_EQ(fragment.GetFragment(), "top");
    EXPECT_EQ(fragment.ToString(), "http://host/#top");
}

TEST(Url, PortEdges)
{
    HLY_Url url;
    EXPECT_EQ(url.Parse("http://h:65535/x"), HLY_SUCCESS);
    EXPECT_EQ(url.GetPort(), 65535);
    EXPECT_TRUE(url.IsValid());

    // the last one is long enough to overflow a 32-bit accumulator if it were not stopped;
    // the port ends only at '/' or the end of the text
    for (const char* text : {"http://h:65536/x", "http://h:123456/", "http://h:99999999999999999999/",
                             "http://host:80?q", "http://host:80#f", "http://host:8o/", "http://host:-1/"}) {
        EXPECT_EQ(url.Parse(text), HLY_ERROR_INVALID_SYNTAX) << text;
        EXPECT_EQ(url.GetPort(), 0) << text;
    }
    EXPECT_FALSE(HLY_HttpUrl("http://h:65536/").IsValid());

    // port 0 and an empty port parse, but give no usable http URL
    for (const char* text : {"http://host:0/x", "http://host:/x", "http://host:"}) {
        HLY_HttpUrl zero(text);
        EXPECT_EQ(zero.GetPort(), 0) << text;
        EXPECT_EQ(zero.GetHost(), "host") << text;
        EXPECT_FALSE(zero.IsValid()) << text;
    }
    EXPECT_EQ(url.Parse("http://host:/x"), HLY_SUCCESS);
    EXPECT_EQ(url.GetPath(), "/x");
    HLY_HttpUrl bad("http://host:80?q");
    EXPECT_FALSE(bad.IsValid());
    EXPECT_EQ(bad.GetHost(), "");
}

TEST(Url, SyntaxFaults)
{
    HLY_Url url;
    EXPECT_EQ(url.Parse(nullptr), HLY_ERROR_INVALID_PARAMETERS);
    // one slash, none, a space in the scheme, no colon, an empty scheme; control
    // bytes and DEL, which would end up in a request line
    for (const char* text : {"http:/host/x", "http:host", "ht tp://host/", "host/path", "://host/", "",
                             "http://host/a\r\nX-Injected: 1", "http://ho\tst/", "http://host/a\x7f"}) {
        EXPECT_EQ(url.Parse(text), HLY_ERROR_INVALID_SYNTAX) << text;
    }
    EXPECT_EQ(url.SetSchemeFromText("svn+ssh.x-y:rest"), HLY_SUCCESS);
    EXPECT_EQ(url.GetScheme(), "svn+ssh.x-y");
    EXPECT_EQ(url.GetSchemeId(), HLY_Uri::SCHEME_ID_UNKNOWN);
    EXPECT_FALSE(HLY_HttpUrl("http://host/a\nb").IsValid());

    // a failed parse never looks valid, whatever the scheme
    HLY_Url other("ftp:/one-slash");
    EXPECT_FALSE(other.IsValid());
    EXPECT_EQ(other.GetHost(), "");
    EXPECT_EQ(HLY_Url("ftp://files/x").IsValid(), true);
}

TEST(Url, ParseOverAnOlderUrlForgetsItsParts)
{
    HLY_Url url("http://a:81/p?q#f");
    ASSERT_TRUE(url.HasQuery());
    EXPECT_EQ(url.Parse("http://b"), HLY_SUCCESS);
    EXPECT_EQ(url.GetHost(), "b");
    EXPECT_EQ(url.GetPort(), 80);
    EXPECT_FALSE(url.HasQuery());
    EXPECT_FALSE(url.HasFragment());
    EXPECT_EQ(url.ToString(), "http://b:80/");
}

TEST(Url, UserInfoAndOddHostsStayInTheHost)
{
    // user information is not recognised: it stays in the host...
    HLY_HttpUrl user("http://user@host/x");
    EXPECT_EQ(user.GetHost(), "user@host");
    EXPECT_EQ(user.GetPath(), "/x");
    // ...and a password looks like a bad port
    EXPECT_FALSE(HLY_HttpUrl("http://user:secret@host/x").IsValid());

    HLY_HttpUrl ip("http://239.255.255.250:1900*");
    EXPECT_FALSE(ip.IsValid()); // '*' ends no port

    HLY_HttpUrl ssdp("239.255.255.250", 1900, "*");
    EXPECT_EQ(ssdp.GetScheme(), "http");
    EXPECT_EQ(ssdp.ToString(), "http://239.255.255.250:1900*");
    EXPECT_EQ(ssdp.FormatRequestTarget(), "*");

    // an empty host parses but is not a usable http URL
    HLY_HttpUrl empty("http:///path");
    EXPECT_EQ(empty.GetPath(), "/path");
    EXPECT_FALSE(empty.IsValid());
}

TEST(Url, HttpUrlRefusesOtherSchemes)
{
    HLY_HttpUrl ftp("ftp://files.example/pub");
    EXPECT_FALSE(ftp.IsValid());
    EXPECT_EQ(ftp.GetHost(), "");
    EXPECT_EQ(ftp.GetScheme(), "");

    HLY_HttpUrl kept("ftp://files.example:21/pub", true);
    EXPECT_TRUE(kept.IsValid());
    EXPECT_EQ(kept.GetScheme(), "ftp");
    EXPECT_EQ(kept.GetPort(), 21);
    EXPECT_EQ(kept.ToString(), "ftp://files.example:21/pub");

    // other schemes have no default port, so none is assumed
    HLY_HttpUrl no_port("rtsp://cam/stream", true);
    EXPECT_EQ(no_port.GetPort(), 0);
    EXPECT_EQ(no_port.ToString(), "rtsp://cam/stream");
}

/*----------------------------------------------------------------------
|   construction from parts and setters
+---------------------------------------------------------------------*/
TEST(Url, ConstructionFromParts)
{
    HLY_Url def;
    EXPECT_EQ(def.GetPath(), "/");
    EXPECT_EQ(def.GetPort(), 0);
    EXPECT_FALSE(def.IsValid());

    HLY_Url url("HTTP", "h", 8080, "/p", "", nullptr);
    EXPECT_EQ(url.GetScheme(), "http");
    EXPECT_TRUE(url.HasQuery()); // an empty query still counts
    EXPECT_FALSE(url.HasFragment());
    EXPECT_EQ(url.ToString(), "http://h:8080/p?");

    HLY_Url reset("http://h:1/p?q#f");
    reset.Reset();
    EXPECT_EQ(reset.GetScheme(), "http");
    EXPECT_EQ(reset.GetPath(), "");
    EXPECT_EQ(reset.GetPort(), 0);
    EXPECT_FALSE(reset.HasQuery());
    EXPECT_FALSE(reset.HasFragment());
    EXPECT_FALSE(reset.IsValid());
}

TEST(Url, SetHostTakesAPort)
{
    HLY_HttpUrl url("http://a:81/p");
    EXPECT_EQ(url.SetHost("b"), HLY_SUCCESS);
    EXPECT_EQ(url.GetHost(), "b");
    EXPECT_EQ(url.GetPort(), 81);

    EXPECT_EQ(url.SetHost("c:8080"), HLY_SUCCESS);
    EXPECT_EQ(url.GetHost(), "c");
    EXPECT_EQ(url.GetPort(), 8080);

    // a port that does not parse leaves the old one
    EXPECT_NE(url.SetHost("d:80x"), HLY_SUCCESS);
    EXPECT_EQ(url.GetHost(), "d");
    EXPECT_EQ(url.GetPort(), 8080);
    EXPECT_NE(url.SetHost("e:"), HLY_SUCCESS);
    EXPECT_EQ(url.GetHost(), "e");
    EXPECT_EQ(url.GetPort(), 8080);

    // beyond 16 bits: refused rather than wrapped to 1 (65537 & 0xFFFF)
    EXPECT_EQ(url.SetHost("f:65537"), HLY_ERROR_OUT_OF_RANGE);
    EXPECT_EQ(url.GetHost(), "f");
    EXPECT_EQ(url.GetPort(), 8080);
    EXPECT_EQ(url.SetHost("g:65535"), HLY_SUCCESS);
    EXPECT_EQ(url.GetPort(), 65535);
    EXPECT_EQ(url.SetHost(nullptr), HLY_ERROR_INVALID_PARAMETERS);
}

TEST(Url, SetPathEncodesUnlessTold)
{
    HLY_HttpUrl url("http://h/");
    url.SetPath("a b?c");
    EXPECT_EQ(url.GetPath(), "a%20b%3Fc");
    url.SetPath("/x#y[1]%");
    EXPECT_EQ(url.GetPath(), "/x%23y%5B1%5D%25");
    url.SetPath("/already%20encoded", true);
    EXPECT_EQ(url.GetPath(), "/already%20encoded");
    EXPECT_EQ(url.ToString(), "http://h/already%20encoded");
}

TEST(Url, RequestTargets)
{
    HLY_Url url("http://h/");
    EXPECT_EQ(url.SetRequestTarget("/C:/dir/file"), HLY_SUCCESS);
    EXPECT_EQ(url.GetPath(), "C:/dir/file");
    // printed, the path gets its "/" back, so the URL reads the same again
    EXPECT_EQ(url.FormatRequestTarget(), "/C:/dir/file");
    EXPECT_EQ(url.SetRequestTarget("/C:"), HLY_SUCCESS);
    EXPECT_EQ(url.FormatRequestTarget(), "/C:");
    EXPECT_EQ(HLY_HttpUrl("http://h:8080/u:x/ctl?q").ToString(), "http://h:8080/u:x/ctl?q");

    EXPECT_EQ(url.SetRequestTarget("/a?b?c#d?e#f"), HLY_SUCCESS);
    EXPECT_EQ(url.GetPath(), "/a");
    EXPECT_EQ(url.GetQuery(), "b?c");
    EXPECT_EQ(url.GetFragment(), "d?e#f");

    EXPECT_EQ(url.SetRequestTarget("/only#frag"), HLY_SUCCESS);
    EXPECT_FALSE(url.HasQuery());
    EXPECT_EQ(url.GetFragment(), "frag");
    EXPECT_EQ(url.FormatRequestTarget(), "/only");

    // relative targets and empty parts
    EXPECT_EQ(url.SetRequestTarget("desc.xml?"), HLY_SUCCESS);
    EXPECT_EQ(url.GetPath(), "desc.xml");
    EXPECT_TRUE(url.HasQuery());
    EXPECT_EQ(url.FormatRequestTarget(), "desc.xml?");
    EXPECT_EQ(url.SetRequestTarget(""), HLY_SUCCESS);
    EXPECT_FALSE(url.HasQuery());
    EXPECT_EQ(url.FormatRequestTarget(), "/");
    EXPECT_EQ(url.SetRequestTarget("/1:x"), HLY_SUCCESS); // not a drive letter
    EXPECT_EQ(url.GetPath(), "/1:x");

    EXPECT_EQ(url.SetRequestTarget(nullptr), HLY_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(url.SetRequestTarget("/a\r\nHost: evil"), HLY_ERROR_INVALID_SYNTAX);
    EXPECT_EQ(url.GetPath(), "");
}

/*----------------------------------------------------------------------
|   percent-encoding
+---------------------------------------------------------------------*/
TEST(PercentEncoding, EncodeSets)
{
    EXPECT_EQ(HLY_Uri::PercentEncode(nullptr, HLY_Uri::PathCharsToEncode), "");
    EXPECT_EQ(HLY_Uri::PercentEncode("a b\tc", nullptr), "a b%09c"); // no extra set
    const char* reserved = " !\"<>\\^`{|}?#[]";
    EXPECT_EQ(HLY_Uri::PercentEncode(reserved, HLY_Uri::PathCharsToEncode),
              "%20%21%22%3C%3E%5C%5E%60%7B%7C%7D%3F%23%5B%5D");
    EXPECT_EQ(HLY_Uri::PercentEncode(reserved, HLY_Uri::QueryCharsToEncode),
              "%20%21%22%3C%3E%5C%5E%60%7B%7C%7D?%23%5B%5D");
    EXPECT_EQ(HLY_Uri::PercentEncode(reserved, HLY_Uri::FragmentCharsToEncode),
              "%20%21%22%3C%3E%5C%5E%60%7B%7C%7D?#%5B%5D");
    // what the sets leave alone
    EXPECT_EQ(HLY_Uri::PercentEncode("/a-b_c.d~e:f@g&h=i+j;k,l$m'(n)*", HLY_Uri::PathCharsToEncode),
              "/a-b_c.d~e:f@g&h=i+j;k,l$m'(n)*");

    // controls, DEL and non-ASCII bytes always, percents when asked
    EXPECT_EQ(HLY_Uri::PercentEncode("\x01\x1f\x7f\x80\xff", ""), "%01%1F%7F%80%FF");
    EXPECT_EQ(HLY_Uri::PercentEncode("Gr\xc3\xbc\xc3\x9f", ""), "Gr%C3%BC%C3%9F");
    EXPECT_EQ(HLY_Uri::PercentEncode("100%", "", true), "100%25");
    EXPECT_EQ(HLY_Uri::PercentEncode("100%20", "", false), "100%20");
}

TEST(PercentEncoding, DecodeIncludingMalformedEscapes)
{
    EXPECT_EQ(HLY_Uri::PercentDecode(nullptr), "");
    EXPECT_EQ(HLY_Uri::PercentDecode("a%20b%3fc%zz"), "a b?c%zz");
    EXPECT_EQ(HLY_Uri::PercentDecode("%41%4a%4A"), "AJJ");
    // a '%' at the end or with one digit is copied as it is
    EXPECT_EQ(HLY_Uri::PercentDecode("%"), "%");
    EXPECT_EQ(HLY_Uri::PercentDecode("%4"), "%4");
    EXPECT_EQ(HLY_Uri::PercentDecode("x%4"), "x%4");
    EXPECT_EQ(HLY_Uri::PercentDecode("%%41"), "%A");
    EXPECT_EQ(HLY_Uri::PercentDecode("%g1%1g"), "%g1%1g");
    EXPECT_EQ(HLY_Uri::PercentDecode("%2541"), "%41"); // decoded once only
    // bytes that are not valid text pass through
    EXPECT_EQ(HLY_Uri::PercentDecode("%FF%fe"), "\xff\xfe");

    // an escaped NUL would cut the text short for C consumers ("a.html"
    // check passing, "secret" opened): it stays escaped
    HLY_String nul = HLY_Uri::PercentDecode("secret%00.html");
    EXPECT_EQ(nul, "secret%00.html");
    EXPECT_EQ(nul.GetLength(), 14u);
}

TEST(PercentEncoding, RoundTripOfEveryByte)
{
    char all[256];
    for (int i = 1; i < 256; ++i) all[i - 1] = (char)i;
    all[255] = '\0';
    HLY_String encoded = HLY_Uri::PercentEncode(all, HLY_Uri::PathCharsToEncode);
    for (const char* p = encoded.GetChars(); *p; ++p) {
        unsigned char c = (unsigned char)*p;
        ASSERT_TRUE(c > 32 && c < 127) << (int)c;
        ASSERT_EQ(strchr(HLY_Uri::PathCharsToEncode, c), nullptr) << (int)c;
    }
    EXPECT_EQ(HLY_Uri::PercentDecode(encoded), all);
}
