// The exchange through an HTTP proxy: the requests it sends a proxy, the
// proxy's refusals, and numeric hosts that must not reach anyone.
#include <gtest/gtest.h>

#include <string>

#include "support/loopback_server.h"
#include "transfer/http_get.h"
#include "trust/base64.h"
#include "vocabulary/error_codes.h"

namespace {

using testing_support::LoopbackServer;
using testing_support::OkResponse;
using testing_support::ServerScript;

ServerScript Answer(const std::string& response) {
    return ServerScript{}.ReadRequest().Send(response).Close();
}

HttpRequest RequestThrough(const std::string& url, const std::string& proxy) {
    HttpRequest request{url, BodyKind::kPatchList, {5, 0}};
    request.limits.connectTimeout = {1, 0};
    request.limits.readinessWait = {0, 200000};
    ProxySettings settings;
    settings.http = settings.https = proxy;
    settings.httpOrigin = settings.httpsOrigin = "test";
    request.proxies = settings;
    return request;
}

// What a proxy is sent: the whole URL on the request line for plain HTTP, a
// CONNECT for HTTPS, and the credentials of the proxy's URL with either.
TEST(HttpGetThroughProxy, SendsAbsoluteFormOrConnectWithTheProxyCredentials) {
    const std::string credentials = "Proxy-Authorization: Basic " + EncodeBase64("u:p w") + "\r\n";
    {
        LoopbackServer proxy(Answer(OkResponse("list")));
        const std::string proxyUrl = "http://u:p%20w@127.0.0.1:" + std::to_string(proxy.port());
        std::string body;
        ConnectionRoute seen;
        HttpRequest request = RequestThrough("http://updates.example:8080/list.cfg", proxyUrl);
        request.observeRoute = [&seen](const ConnectionRoute& route) { seen = route; };
        EXPECT_EQ(HttpGet(request, body).code, kOk);
        EXPECT_EQ(body, "list");
        const std::string sent = proxy.ReceivedRequest();
        EXPECT_TRUE(sent.starts_with("GET http://updates.example:8080/list.cfg HTTP/1.1\r\n"))
            << sent;
        EXPECT_NE(sent.find("\r\nHost: updates.example\r\n"), std::string::npos) << sent;
        EXPECT_NE(sent.find(credentials), std::string::npos) << sent;
        EXPECT_EQ(seen.target, "updates.example:8080");
        EXPECT_EQ(seen.address, "127.0.0.1:" + std::to_string(proxy.port()));
        EXPECT_EQ(seen.proxy, "http://127.0.0.1:" + std::to_string(proxy.port()) + " (from test)");
    }
    {
        LoopbackServer proxy(Answer("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"));
        const std::string proxyUrl = "u:p%20w@127.0.0.1:" + std::to_string(proxy.port());
        std::string body;
        EXPECT_EQ(HttpGet(RequestThrough("https://[::1]:8443/list.cfg", proxyUrl), body).code,
                  kProxyRefused);
        EXPECT_EQ(proxy.ReceivedRequest(),
                  "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n" + credentials + "\r\n");
    }
}

TEST(HttpGetThroughProxy, RefusalsOfTheProxyHaveTheirOwnCode) {
    for (const char* status :
         {"407 Proxy Authentication Required", "403 Forbidden", "502 Bad Gateway"}) {
        for (const char* scheme : {"http", "https"}) {
            LoopbackServer proxy(
                Answer(std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\n\r\n"));
            std::string body;
            const HttpRequest request =
                RequestThrough(std::string(scheme) + "://updates.example/list.cfg",
                               "127.0.0.1:" + std::to_string(proxy.port()));
            EXPECT_EQ(HttpGet(request, body).code, kProxyRefused) << scheme << " " << status;
        }
    }
    std::string body;
    EXPECT_EQ(
        HttpGet(RequestThrough("http://updates.example/list.cfg", "socks5://127.0.0.1:1"), body)
            .code,
        kProxyRefused);
}

// A numeric host another reader would take for some other address reaches
// nobody, with or without TLS, directly or through a proxy.
TEST(HttpGetThroughProxy, AmbiguousNumericHostsAreRefusedBeforeAnyConnection) {
    LoopbackServer proxy(Answer(OkResponse("reached")));
    for (const char* host : {"010.0.0.1", "127.1"}) {
        for (const char* scheme : {"http", "https"}) {
            const std::string url = std::string(scheme) + "://" + host + "/list.cfg";
            std::string body;
            HttpRequest direct{url, BodyKind::kPatchList, {5, 0}};
            direct.proxies = ProxySettings{};
            EXPECT_EQ(HttpGet(direct, body).code, kBadPackageName) << url;
            EXPECT_EQ(
                HttpGet(RequestThrough(url, "127.0.0.1:" + std::to_string(proxy.port())), body)
                    .code,
                kBadPackageName)
                << url;
        }
    }
}

}  // namespace
