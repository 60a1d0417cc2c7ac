#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../halyard/http_raw_client.h"
#include "CvdConstants.h"
#include "CvdHttp.h"
#include "CvdHttpClientTask.h"
#include "CvdHttpServer.h"
#include "CvdTaskManager.h"
#include "hlydates.h"
#include "hlysystem.h"
#include "hlyxml.h"
#include "../testsupport.h"
#include "../halyard/http_test_handlers.h"

using namespace testsupport;

namespace {

std::string Request(const char* method, const std::string& path, const char* protocol = "HTTP/1.1",
                    const std::string& extra = "")
{
    return std::string(method) + " " + path + " " + protocol + "\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

const std::string& EngineAgent()
{
    static const std::string agent = CVD_Constants::GetInstance().GetDefaultUserAgent().GetChars();
    return agent;
}

// what a handler saw of the requests that reached it
struct Seen {
    std::atomic<int> calls{0};
    bool             had_entity = false;
    std::string      body, transfer_encoding;
    long long        content_length = -1;
};

FunctionHandler* RecordingHandler(Seen& seen)
{
    return new FunctionHandler([&seen](HLY_HttpRequest& request, const HLY_HttpRequestContext&,
                                       HLY_HttpResponse& response) {
        HLY_HttpEntity* entity = request.GetEntity();
        seen.had_entity        = entity != nullptr;
        seen.body.clear();
        seen.transfer_encoding.clear();
        seen.content_length = -1;
        if (entity) {
            HLY_String body;
            CVD_HttpHelper::GetBody(request, body);
            seen.body              = body.GetChars();
            seen.transfer_encoding = entity->GetTransferEncoding().GetChars();
            if (entity->ContentLengthIsKnown()) seen.content_length = (long long)entity->GetContentLength();
        }
        seen.calls++;
        response.GetEntity()->SetInputStream("seen");
        return HLY_SUCCESS;
    });
}

} // namespace

TEST(CvdHttpServer, StartStopAndPortChoice)
{
    CVD_HttpServer server;
    EXPECT_EQ(server.GetPort(), 0);
    ASSERT_EQ(server.Start(), HLY_SUCCESS);
    EXPECT_GE(server.GetPort(), 1024);
    EXPECT_LE(server.GetPort(), 2047);
    EXPECT_EQ(server.Start(), HLY_ERROR_INVALID_STATE);
    EXPECT_EQ(server.Stop(), HLY_SUCCESS);
    EXPECT_EQ(server.Stop(), HLY_ERROR_INVALID_STATE);
    EXPECT_EQ(server.Start(), HLY_ERROR_INVALID_STATE); // never again after a stop

    // a requested port that is taken fails, unless a random one may stand in
    HLY_TcpServerSocket taken;
    ASSERT_EQ(taken.Bind(HLY_SocketAddress(HLY_IpAddress::Any, 0), false), HLY_SUCCESS);
    ASSERT_EQ(taken.Listen(5), HLY_SUCCESS);
    HLY_SocketInfo info;
    taken.GetInfo(info);
    HLY_UInt16 port = (HLY_UInt16)info.local_address.GetPort();

    CVD_HttpServer strict(HLY_IpAddress::Any, port, false, 5, false);
    EXPECT_NE(strict.Start(), HLY_SUCCESS);
    CVD_HttpServer lenient(HLY_IpAddress::Any, port, true, 5, false);
    ASSERT_EQ(lenient.Start(), HLY_SUCCESS);
    EXPECT_NE(lenient.GetPort(), port);
    EXPECT_GE(lenient.GetPort(), 1024);
    EXPECT_LE(lenient.GetPort(), 2047);
}

TEST(CvdHttpServer, KeepAliveFollowsTheProtocolAndTheLength)
{
    CVD_HttpServer server;
    server.AddRequestHandler(TextHandler("hello"), "/hello", false, true);
    server.AddRequestHandler(
        new FunctionHandler([](HLY_HttpRequest&, const HLY_HttpRequestContext&, HLY_HttpResponse& response) {
            response.GetEntity()->SetInputStream(HLY_InputStreamReference(new HLY_MemoryStream("unsized", 7)), false);
            return HLY_SUCCESS;
        }),
        "/unsized", false, true);
    ASSERT_EQ(server.Start(), HLY_SUCCESS);

    // HTTP/1.1: several requests on one connection, pipelined ones too
    RawConnection connection(server.GetPort());
    RawResponse response = connection.Ask(Request("GET", "/hello"));
    EXPECT_EQ(response.protocol, "HTTP/1.1");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "hello");
    EXPECT_FALSE(response.Has("Connection"));
    EXPECT_EQ(response.Header("Server"), EngineAgent());
    EXPECT_EQ(response.Header("Content-Type"), "text/plain");
    std::string date = response.Header("Date");
    HLY_DateTime parsed;
    EXPECT_EQ(parsed.FromString(date.c_str(), HLY_DateTime::FORMAT_RFC_1123), HLY_SUCCESS) << date;
    EXPECT_FALSE(response.Has("Content-Language"));

    response = connection.Ask(Request("GET", "/hello", "HTTP/1.1", "Accept-Language: de\r\n") +
                                Request("HEAD", "/hello") + Request("GET", "/nothing"));
    EXPECT_EQ(response.Header("Content-Language"), "en");
    ASSERT_TRUE(connection.ReadResponse(response, false));
    EXPECT_EQ(response.Header("Content-Length"), "5");
    ASSERT_TRUE(connection.ReadResponse(response));
    EXPECT_EQ(response.status, 404);

    // a response whose end only the closing can tell ends the connection
    response = connection.Ask(Request("GET", "/unsized", "HTTP/1.1", "Connection: keep-alive\r\n"));
    EXPECT_EQ(response.body, "unsized");
    EXPECT_EQ(response.Header("Connection"), "close");
    EXPECT_TRUE(connection.WaitClosed(3000));

    // HTTP/1.0 is answered and closed, even when it asks to keep the connection
    RawConnection old(server.GetPort());
    response = old.Ask(Request("GET", "/hello", "HTTP/1.0", "Connection: keep-alive\r\n"));
    EXPECT_EQ(response.body, "hello");
    EXPECT_EQ(response.Header("Connection"), "close");
    EXPECT_TRUE(old.WaitClosed(3000));

    RawConnection closing(server.GetPort());
    response = closing.Ask(Request("GET", "/hello", "HTTP/1.1", "Connection: close\r\n"));
    EXPECT_EQ(response.Header("Connection"), "close");
    EXPECT_TRUE(closing.WaitClosed(3000));
}

TEST(CvdHttpServer, RequestBodiesAreReadBeforeTheHandler)
{
    Seen           seen;
    CVD_HttpServer server;
    server.AddRequestHandler(RecordingHandler(seen), "/post", false, true);
    ASSERT_EQ(server.Start(), HLY_SUCCESS);

    RawConnection connection(server.GetPort());
    RawResponse response = connection.Ask("POST /post HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                          "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\nTrailer: x\r\n\r\n");
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(seen.had_entity);
    EXPECT_EQ(seen.body, "abcde");
    EXPECT_EQ(seen.transfer_encoding, "");
    EXPECT_EQ(seen.content_length, 5);

    // the same connection goes on: the body was consumed to its end
    response = connection.Ask("POST /post HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(seen.body, "hello");
    EXPECT_EQ(seen.content_length, 5);

    EXPECT_EQ(connection.Ask("POST /post HTTP/1.1\r\n\r\n").status, 200);
    EXPECT_FALSE(seen.had_entity);
    response = connection.Ask("POST /post HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_FALSE(seen.had_entity);
    EXPECT_EQ(seen.calls, 4);

    // a body beyond the cap is refused before it is read
    RawConnection large(server.GetPort());
    response = large.Ask("POST /post HTTP/1.1\r\nContent-Length: 100000000\r\n\r\nabc");
    EXPECT_EQ(response.status, 413);
    EXPECT_EQ(response.Header("Connection"), "close");
    EXPECT_TRUE(large.WaitClosed(3000));
    EXPECT_EQ(seen.calls, 4);
}

TEST(CvdHttpServer, HandlerResultsPickThePage)
{
    CVD_HttpServer server;
    std::atomic<HLY_Result> answer{HLY_SUCCESS};
    server.AddRequestHandler(
        new FunctionHandler([&](HLY_HttpRequest&, const HLY_HttpRequestContext&, HLY_HttpResponse& response) {
            // what the handler prepared never leaks into an error page
            response.GetEntity()->SetInputStream("partial");
            response.GetEntity()->SetTransferEncoding("chunked");
            return (HLY_Result)answer;
        }),
        "/", true, true);
    ASSERT_EQ(server.Start(), HLY_SUCCESS);

    struct Case {
        HLY_Result  result;
        int         status;
        const char* reason;
        const char* title;
    } cases[] = {
        {HLY_ERROR_NO_SUCH_ITEM, 404, "Not Found", "<title>404 Not Found</title>"},
        {HLY_ERROR_PERMISSION_DENIED, 403, "Forbidden", "<title>403 Forbidden</title>"},
        {HLY_ERROR_INVALID_FORMAT, 500, "Internal Error", "<title>500 Internal Error</title>"},
    };
    RawConnection connection(server.GetPort());
    for (const Case& c : cases) {
        answer = c.result;
        RawResponse response = connection.Ask(Request("GET", "/x"));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.reason, c.reason);
        EXPECT_EQ(response.Header("Content-Type"), "text/html");
        EXPECT_EQ(response.Header("Content-Length"), std::to_string(response.body.size()));
        EXPECT_FALSE(response.Has("Transfer-Encoding"));
        EXPECT_EQ(response.Header("Server"), EngineAgent());
        EXPECT_NE(response.body.find(c.title), std::string::npos);
    }

    // no handler at all
    CVD_HttpServer empty;
    ASSERT_EQ(empty.Start(), HLY_SUCCESS);
    RawResponse response = RawAsk(empty.GetPort(), Request("GET", "/anything"));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body,
              "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1>"
              "<p>The requested URL was not found on this server.</p></html>");
    EXPECT_EQ(response.Header("Content-Length"), std::to_string(response.body.size()));
    EXPECT_EQ(response.Header("Server"), EngineAgent());

    // terminated: not one byte, and the connection closes
    answer = HLY_ERROR_TERMINATED;
    RawConnection silent(server.GetPort());
    ASSERT_TRUE(silent.Send(Request("GET", "/x")));
    std::string data;
    EXPECT_TRUE(silent.WaitClosed(3000, &data));
    EXPECT_EQ(data, "");
}

TEST(CvdHttpServer, DispatchesExactPathsBeforePrefixes)
{
    CVD_HttpServer server;
    server.AddRequestHandler(TextHandler("prefix"), "/media", true, true);
    server.AddRequestHandler(TextHandler("first exact"), "/media/a b", false, true);
    server.AddRequestHandler(TextHandler("exact"), "/media/item", false, true);
    ASSERT_EQ(server.Start(), HLY_SUCCESS);

    RawConnection connection(server.GetPort());
    struct Case {
        const char* path;
        const char* body;
    } cases[] = {{"/media/item", "exact"}, {"/media/a%20b", "first exact"}, {"/media/item/x", "prefix"},
                 {"/media", "prefix"}, {"/mediatheque", "prefix"}};
    for (const Case& c : cases) {
        RawResponse response = connection.Ask(Request("GET", c.path));
        EXPECT_EQ(response.body, c.body) << c.path;
    }
    EXPECT_EQ(connection.Ask(Request("GET", "/other")).status, 404);
}

TEST(CvdHttpServer, ChunkedResponseBody)
{
    CVD_HttpServer server;
    server.AddRequestHandler(
        new FunctionHandler([](HLY_HttpRequest&, const HLY_HttpRequestContext&, HLY_HttpResponse& response) {
            response.GetEntity()->SetInputStream(
                HLY_InputStreamReference(new HLY_MemoryStream("streamed body", 13)), false);
            response.GetEntity()->SetTransferEncoding("chunked");
            return HLY_SUCCESS;
        }),
        "/chunked", false, true);
    server.AddRequestHandler(TextHandler("after"), "/after", false, true);
    ASSERT_EQ(server.Start(), HLY_SUCCESS);

    RawConnection connection(server.GetPort());
    RawResponse response = connection.Ask(Request("GET", "/chunked"));
    EXPECT_EQ(response.Header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(response.Has("Content-Length"));
    EXPECT_EQ(response.body, "streamed body");
    // chunking delimits the body, so the connection stays
    EXPECT_EQ(connection.Ask(Request("GET", "/after")).body, "after");
}

TEST(CvdHttpServer, FileRangesOverAKeptConnection)
{
    TempDir     root("cvd-httpserver");
    std::string all;
    for (int i = 0; i < 1000; ++i) all += (char)('a' + i % 26);
    root.Write("data.bin", all);

    CVD_HttpServer server;
    server.AddRequestHandler(new HLY_HttpFileRequestHandler("/media", root.Path().c_str()), "/media", true, true);
    ASSERT_EQ(server.Start(), HLY_SUCCESS);

    // the runtime server's table covers the range rules; here: several
    // answers, refusals among them, framed right one after another on one
    // kept connection
    RawConnection connection(server.GetPort());
    RawResponse   response;
    const RangeCase cases[] = {
        {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
        {"bytes=5-2", 416, nullptr, 0, 0},
        {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
        {"bytes=1000-", 416, nullptr, 0, 0},
        {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
    };
    for (const RangeCase& c : cases) {
        response = connection.Ask(Request("GET", "/media/data.bin", "HTTP/1.1", std::string("Range: ") + c.range + "\r\n"));
        EXPECT_EQ(response.status, c.status) << c.range;
        EXPECT_EQ(response.Header("Content-Range"), c.content_range ? c.content_range : "") << c.range;
        EXPECT_EQ(response.body, all.substr(c.start, c.length)) << c.range;
    }

    EXPECT_EQ(connection.Ask(Request("GET", "/media/../data.bin")).status, 403);
    EXPECT_EQ(connection.Ask(Request("POST", "/media/data.bin", "HTTP/1.1", "Content-Length: 2\r\n") + "xy").status, 405);

    server.Stop();
}

TEST(CvdHttpServer, ConnectionTasksStayWithinTheCap)
{
    std::atomic<int>  running{0}, most{0}, served{0};
    std::atomic<bool> release{false};
    // three tasks: the listen task and two connections
    CVD_HttpServer server(HLY_IpAddress::Any, 0, false, 3, false);
    server.AddRequestHandler(
        new FunctionHandler([&](HLY_HttpRequest&, const HLY_HttpRequestContext&, HLY_HttpResponse& response) {
            int now = ++running;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --running;
            served++;
            response.GetEntity()->SetInputStream("done");
            return HLY_SUCCESS;
        }),
        "/slow", false, true);
    server.AddRequestHandler(TextHandler("quick"), "/quick", false, true);
    ASSERT_EQ(server.Start(), HLY_SUCCESS);

    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.emplace_back(new RawConnection(server.GetPort()));
        ASSERT_TRUE(clients.back()->IsOpen());
        ASSERT_TRUE(clients.back()->Send(Request("GET", "/slow", "HTTP/1.0")));
    }
    EXPECT_TRUE(Eventually([&] { return running == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(running, 2);

    release = true;
    for (auto& client : clients) {
        RawResponse response;
        ASSERT_TRUE(client->ReadResponse(response, true, 10000));
        EXPECT_EQ(response.body, "done");
    }
    EXPECT_EQ(served, 5);
    EXPECT_EQ(most, 2);
    EXPECT_EQ(RawAsk(server.GetPort(), Request("GET", "/quick", "HTTP/1.0")).body, "quick");
}

TEST(CvdHttpServer, HostileClientsCostOneTaskForABoundedTime)
{
    Seen           seen;
    CVD_HttpServer server(HLY_IpAddress::Any, 0, false, 10, false);
    server.SetConnectionReadTimeout(400);
    server.AddRequestHandler(RecordingHandler(seen), "/", true, true);
    ASSERT_EQ(server.Start(), HLY_SUCCESS);
    unsigned int port = server.GetPort();
    auto         start = Clock::now();

    // connects and says nothing
    RawConnection idle(port);
    // garbage without a request line
    RawConnection garbage(port);
    garbage.Send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\r\n\r\n", 14));
    // hangs up in the middle of a body
    RawConnection quitter(port);
    quitter.Send("POST /upload HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789");
    quitter.Close();
    // a chunked body that never ends
    RawConnection half_chunked(port);
    half_chunked.Send("POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab");
    half_chunked.ShutdownWrite();
    // one byte at a time, each within the read time-out
    RawConnection trickler(port);
    trickler.Send("GET / HTTP/1.1\r\n");

    // meanwhile others are served at once
    auto        before = Clock::now();
    EXPECT_EQ(RawAsk(port, Request("GET", "/ok")).body, "seen");
    EXPECT_LT(ElapsedMs(before), 300);

    std::string data;
    EXPECT_TRUE(garbage.WaitClosed(3000, &data));
    EXPECT_EQ(data, "");
    EXPECT_TRUE(half_chunked.WaitClosed(3000, &data));
    EXPECT_EQ(data, "");

    bool trickler_closed = false;
    for (int i = 0; i < 60 && !trickler_closed; ++i) {
        trickler.Send("X");
        trickler_closed = trickler.WaitClosed(50);
    }
    EXPECT_TRUE(trickler_closed);
    EXPECT_TRUE(idle.WaitClosed(3000, &data));
    EXPECT_EQ(data, "");
    // each was dropped within about one read time-out, with room for a loaded machine
    EXPECT_LT(ElapsedMs(start), 2500);
    EXPECT_EQ(seen.calls, 1); // none of the broken requests reached the handler

    // a header line that never ends is cut at the line limit
    RawConnection endless(port);
    endless.Send("GET / HTTP/1.1\r\nX-Forever: ");
    bool endless_closed = false;
    for (int i = 0; i < 200 && !endless_closed; ++i) {
        endless.Send(std::string(1024, 'a'));
        endless_closed = endless.WaitClosed(5);
    }
    EXPECT_TRUE(endless_closed || endless.WaitClosed(2000));

    EXPECT_EQ(RawAsk(port, Request("GET", "/again")).body, "seen");
    EXPECT_EQ(seen.calls, 2);
}

TEST(CvdHttpServer, StopEndsBlockedConnectionsAtOnce)
{
    CVD_HttpServer server; // the default 60 s read time-out
    server.AddRequestHandler(TextHandler("x"), "/", true, true);
    ASSERT_EQ(server.Start(), HLY_SUCCESS);
    RawConnection idle(server.GetPort());
    RawConnection kept(server.GetPort());
    RawResponse response = kept.Ask(Request("GET", "/"));

    auto start = Clock::now();
    EXPECT_EQ(server.Stop(), HLY_SUCCESS);
    EXPECT_LT(ElapsedMs(start), 2000);
    EXPECT_TRUE(idle.WaitClosed(1000));
    EXPECT_TRUE(kept.WaitClosed(1000));
    // nobody is left waiting in the listen queue of a stopped server
    RawConnection late(server.GetPort());
    EXPECT_FALSE(late.IsOpen());
}

TEST(CvdHttpHelper, KeepAliveAndHost)
{
    HLY_HttpRequest request("http://host/", "GET", "HTTP/1.1");
    EXPECT_TRUE(CVD_HttpHelper::IsConnectionKeepAlive(request));
    request.GetHeaders().SetHeader("Connection", "Keep-Alive");
    EXPECT_TRUE(CVD_HttpHelper::IsConnectionKeepAlive(request));
    request.GetHeaders().SetHeader("Connection", "close");
    EXPECT_FALSE(CVD_HttpHelper::IsConnectionKeepAlive(request));
    request.GetHeaders().SetHeader("Connection", "upgrade");
    EXPECT_FALSE(CVD_HttpHelper::IsConnectionKeepAlive(request));
    request.GetHeaders().SetHeader("Connection", "keep-alive");
    request.SetProtocol("http/1.0");
    EXPECT_FALSE(CVD_HttpHelper::IsConnectionKeepAlive(request));

    HLY_String host;
    EXPECT_EQ(CVD_HttpHelper::GetHost(request, host), HLY_ERROR_INVALID_PARAMETERS);
    EXPECT_TRUE(host.IsEmpty());
    CVD_HttpHelper::SetHost(request, "a:1");
    CVD_HttpHelper::SetHost(request, "b:2");
    EXPECT_EQ(CVD_HttpHelper::GetHost(request, host), HLY_SUCCESS);
    EXPECT_EQ(host, "b:2");
}

TEST(CvdHttpHelper, BasicAuthorizationIsStandardBase64)
{
    // RFC 4648 test vectors
    const char* plain[]   = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
    const char* encoded[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(CVD_HttpHelper::Base64Encode(plain[i], (HLY_Size)strlen(plain[i])), encoded[i]);
    }
    const unsigned char high[] = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(CVD_HttpHelper::Base64Encode(high, 3), "+/+/");

    HLY_HttpRequest request("http://host/", "GET");
    CVD_HttpHelper::SetBasicAuthorization(request, "Aladdin", "open sesame");
    CVD_HttpHelper::SetBasicAuthorization(request, "Aladdin", "open sesame");
    EXPECT_EQ(*request.GetHeaders().GetHeaderValue("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(CvdHttpHelper, DeviceSignatureInOrder)
{
    struct Case {
        const char*         header;
        const char*         value;
        CVD_DeviceSignature signature;
    } cases[] = {
        {"User-Agent", "Xbox-Xenon/1.0", CVD_DEVICE_XBOX},
        {"Server", "Microsoft-XBOX/2.0", CVD_DEVICE_XBOX},
        {"User-Agent", "Windows-Media-Player/12.0 (Windows NT)", CVD_DEVICE_WMP},
        {"User-Agent", "Mozilla/4.0 (compatible)", CVD_DEVICE_WMP},
        {"User-Agent", "Linux UPnP/1.0 Sonos/29.3", CVD_DEVICE_SONOS},
        {"X-AV-Client-Info", "av=5.0; cn=\"Sony\"; mn=\"PLAYSTATION 3\"", CVD_DEVICE_PS3},
        {"User-Agent", "Foo (Windows NT 10.0)", CVD_DEVICE_WINDOWS},
        {"User-Agent", "Foo (Macintosh; OS X)", CVD_DEVICE_MAC},
        {"User-Agent", "vlc/3.0.18 LibVLC", CVD_DEVICE_VLC},
        {"User-Agent", "curl/8.0", CVD_DEVICE_UNKNOWN},
    };
    for (const Case& c : cases) {
        HLY_HttpRequest request("http://host/", "GET");
        request.GetHeaders().SetHeader(c.header, c.value);
        EXPECT_EQ(CVD_HttpHelper::GetDeviceSignature(request), c.signature) << c.value;
    }
    // a user agent that names two kinds is classified by the earlier rule
    HLY_HttpRequest both("http://host/", "GET");
    both.GetHeaders().SetHeader("User-Agent", "VLC on Windows");
    EXPECT_EQ(CVD_HttpHelper::GetDeviceSignature(both), CVD_DEVICE_WINDOWS);
    EXPECT_EQ(CVD_HttpHelper::GetDeviceSignature(HLY_HttpRequest("http://host/", "GET")), CVD_DEVICE_UNKNOWN);
}

TEST(CvdHttpHelper, BodiesAndSeekability)
{
    HLY_HttpResponse response(200, "OK");
    HLY_String       body;
    EXPECT_EQ(CVD_HttpHelper::GetBody(response, body), HLY_FAILURE);
    EXPECT_TRUE(CVD_HttpHelper::IsBodyStreamSeekable(response));

    HLY_HttpEntity* entity = new HLY_HttpEntity();
    response.SetEntity(entity);
    EXPECT_EQ(CVD_HttpHelper::GetBody(response, body), HLY_FAILURE);
    EXPECT_TRUE(CVD_HttpHelper::IsBodyStreamSeekable(response)); // no stream to be had

    entity->SetInputStream("0123456789");
    entity->SetContentLength(4); // the length, not the stream, bounds the body
    EXPECT_EQ(CVD_HttpHelper::GetBody(response, body), HLY_SUCCESS);
    EXPECT_EQ(body, "0123");
    EXPECT_TRUE(CVD_HttpHelper::IsBodyStreamSeekable(response));

    class Unseekable : public HLY_MemoryStream
    {
    public:
        HLY_Result InputSeek(HLY_Position) override { return HLY_ERROR_NOT_SUPPORTED; }
    };
    entity->SetInputStream(HLY_InputStreamReference(new Unseekable()));
    EXPECT_FALSE(CVD_HttpHelper::IsBodyStreamSeekable(response));

    static HLY_LoggerReference logger("test.http");
    EXPECT_EQ(CVD_HttpHelper::ToLog(logger, HLY_LOG_LEVEL_FINE, "x", (const HLY_HttpRequest*)nullptr), HLY_FAILURE);
    EXPECT_EQ(CVD_HttpHelper::ToLog(logger, HLY_LOG_LEVEL_FINE, "x", &response), HLY_SUCCESS);
}

namespace {

// a client task that records what reached ProcessResponse
class RecordingClientTask : public CVD_HttpClientSocketTask
{
public:
    RecordingClientTask(std::vector<int>& statuses, std::atomic<int>& done, bool wait_forever = false)
        : CVD_HttpClientSocketTask(nullptr, wait_forever), m_Statuses(statuses), m_Done(done) {}
    ~RecordingClientTask() override { m_Done++; }

protected:
    HLY_Result ProcessResponse(HLY_Result res, const HLY_HttpRequest& request, const HLY_HttpRequestContext& context,
                               HLY_HttpResponse* response) override
    {
        m_Statuses.push_back(response ? response->GetStatusCode() : -1);
        return CVD_HttpClientSocketTask::ProcessResponse(res, request, context, response);
    }

private:
    std::vector<int>& m_Statuses;
    std::atomic<int>& m_Done;
};

} // namespace

TEST(CvdHttpClientTask, SendsItsQueuedRequestsThenEnds)
{
    std::atomic<int>         received{0};
    std::vector<std::string> agents, paths;
    CVD_HttpServer           server;
    server.AddRequestHandler(
        new FunctionHandler([&](HLY_HttpRequest& request, const HLY_HttpRequestContext&, HLY_HttpResponse& response) {
            const HLY_String* agent = request.GetHeaders().GetHeaderValue("User-Agent");
            agents.push_back(agent ? agent->GetChars() : "");
            paths.push_back(request.GetUrl().GetPath().GetChars());
            received++;
            response.GetEntity()->SetInputStream("body to drain");
            return HLY_SUCCESS;
        }),
        "/known", false, true);
    ASSERT_EQ(server.Start(), HLY_SUCCESS);
    std::string base = "http://127.0.0.1:" + std::to_string(server.GetPort());

    std::vector<int> statuses;
    std::atomic<int> done{0};
    CVD_TaskManager  manager;
    auto*            task = new RecordingClientTask(statuses, done);
    task->AddRequest(new HLY_HttpRequest((base + "/known").c_str(), "GET", "HTTP/1.1"));
    task->AddRequest(new HLY_HttpRequest((base + "/unknown").c_str(), "GET", "HTTP/1.1"));
    ASSERT_EQ(manager.StartTask(task), HLY_SUCCESS);

    // the task ends by itself once the queue is empty
    EXPECT_TRUE(Eventually([&] { return done == 1; }));
    EXPECT_EQ(manager.GetTaskCount(), 0u);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], 200);
    EXPECT_EQ(statuses[1], 404);
    ASSERT_EQ(received, 1);
    EXPECT_EQ(paths[0], "/known");
    EXPECT_EQ(agents[0], EngineAgent());

    // one that waits forever takes requests added later, until stopped
    statuses.clear();
    auto* waiting = new RecordingClientTask(statuses, done, true);
    ASSERT_EQ(manager.StartTask(waiting), HLY_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(done, 1);
    waiting->AddRequest(new HLY_HttpRequest((base + "/known").c_str(), "GET", "HTTP/1.1"));
    EXPECT_TRUE(Eventually([&] { return received == 2; }));
    manager.StopAllTasks();
    EXPECT_EQ(done, 2);
    EXPECT_EQ(statuses.size(), 1u);

    // failures reach ProcessResponse without a response; the queue is emptied on destruction
    statuses.clear();
    CVD_TaskManager other;
    auto*           failing = new RecordingClientTask(statuses, done);
    HLY_HttpClient::Config config;
    config.m_ConnectionTimeout = 2000;
    failing->SetHttpClientConfig(config);
    server.Stop();
    failing->AddRequest(new HLY_HttpRequest((base + "/known").c_str(), "GET", "HTTP/1.1"));
    ASSERT_EQ(other.StartTask(failing), HLY_SUCCESS);
    EXPECT_TRUE(Eventually([&] { return done == 3; }));
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], -1);
}

TEST(CvdHttpHelper, ParseBodyGivesTheRootElement)
{
    HLY_HttpResponse response(200, "OK");
    HLY_XmlElementNode* tree = nullptr;
    EXPECT_NE(CVD_HttpHelper::ParseBody(response, tree), HLY_SUCCESS);
    EXPECT_EQ(tree, nullptr);

    response.SetEntity(new HLY_HttpEntity());
    response.GetEntity()->SetInputStream("<?xml version=\"1.0\"?><root xmlns=\"urn:x\"><a>1</a></root>");
    ASSERT_EQ(CVD_HttpHelper::ParseBody(response, tree), HLY_SUCCESS);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->GetTag(), "root");
    delete tree;

    response.GetEntity()->SetInputStream("<root><a>1</b></root>");
    tree = reinterpret_cast<HLY_XmlElementNode*>(1);
    EXPECT_NE(CVD_HttpHelper::ParseBody(response, tree), HLY_SUCCESS);
    EXPECT_EQ(tree, nullptr);
}

// Servers started at the same moment with the same random source pick the
// same ports; each must still end up listening on a port of its own.
TEST(CvdHttpServer, ServersRacingForTheSamePortsAllStart)
{
    const int                                    count = 8;
    std::vector<std::unique_ptr<CVD_HttpServer>> servers;
    for (int i = 0; i < count; i++) servers.emplace_back(new CVD_HttpServer());
    std::atomic<int>        ready{0};
    std::vector<HLY_Result> results(count, HLY_FAILURE);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; i++) {
        threads.emplace_back([&, i]() {
            HLY_System::SetRandomSeed(1234); // the random source is per thread
            ++ready;
            while (ready.load() < count) std::this_thread::yield();
            results[i] = servers[i]->Start();
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<int> ports;
    for (int i = 0; i < count; i++) {
        EXPECT_EQ(results[i], HLY_SUCCESS) << i;
        ports.push_back(servers[i]->GetPort());
        EXPECT_EQ(RawAsk(servers[i]->GetPort(), "GET /none HTTP/1.0\r\n\r\n").status, 404) << i;
    }
    std::sort(ports.begin(), ports.end());
    EXPECT_TRUE(std::unique(ports.begin(), ports.end()) == ports.end());
    for (auto& server : servers) server->Stop();
}

// a body whose length cannot be read must not be taken for the next request
TEST(CvdHttpServer, UnreadableContentLengthClosesTheConnection)
{
    Seen           seen;
    CVD_HttpServer server;
    server.AddRequestHandler(RecordingHandler(seen), "/post", false, true);
    server.AddRequestHandler(RecordingHandler(seen), "/smuggled", false, true);
    ASSERT_EQ(server.Start(), HLY_SUCCESS);

    RawConnection connection(server.GetPort());
    RawResponse   response;
    ASSERT_TRUE(connection.Send("POST /post HTTP/1.1\r\nContent-Length: abc\r\n\r\n"
                                "GET /smuggled HTTP/1.1\r\n\r\n"));
    EXPECT_FALSE(connection.ReadResponse(response));
    EXPECT_EQ(response.status, 0);
    server.Stop();
}
