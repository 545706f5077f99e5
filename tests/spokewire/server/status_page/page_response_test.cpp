#include "spokewire/server/status_page/page_response.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/beast/zlib/inflate_stream.hpp>

#include "spokewire/server/status_page/assets.hpp"

namespace spokewire::status_page {
namespace {

constexpr std::uint16_t port = 8765;

PageResponse get(std::string_view target, std::string_view host = "127.0.0.1:8765", std::string_view method = "GET") {
  return respond(PageRequest{method, target, host, port});
}

PageResponse get_with(std::string_view target, std::string_view accept_encoding, std::string_view if_none_match = {}) {
  return respond(PageRequest{"GET", target, "127.0.0.1:8765", port, accept_encoding, if_none_match});
}

// The bytes a gzip member holds: its header (10 bytes, no optional fields) is
// skipped and the deflate data inflated.
std::string gunzip(std::string_view member) {
  EXPECT_GE(member.size(), 18u);
  EXPECT_EQ(member.substr(0, 4), std::string_view("\x1f\x8b\x08\x00", 4)) << "gzip, deflate, no optional fields";
  boost::beast::zlib::inflate_stream inflate;
  std::string out(1 << 20, '\0');
  boost::beast::zlib::z_params z;
  z.next_in = member.data() + 10;
  z.avail_in = member.size() - 18;
  z.next_out = out.data();
  z.avail_out = out.size();
  boost::system::error_code ec;
  inflate.write(z, boost::beast::zlib::Flush::sync, ec);
  EXPECT_TRUE(!ec || ec == boost::beast::zlib::error::end_of_stream) << ec.message();
  out.resize(z.total_out);
  return out;
}

struct HostCase {
  std::string_view host;
  std::uint16_t port;
  bool local;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.host << " on " << c.port; }

class HostHeader : public testing::TestWithParam<HostCase> {};

TEST_P(HostHeader, OnlyThisMachinesNamesAtTheBridgesPort) {
  EXPECT_EQ(local_host(GetParam().host, GetParam().port), GetParam().local);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostHeader,
    testing::Values(HostCase{"127.0.0.1:8765", 8765, true}, HostCase{"localhost:8765", 8765, true},
                    HostCase{"LocalHost:8765", 8765, true}, HostCase{"[::1]:8765", 8765, true},
                    // Elsewhere, or a name pointed at 127.0.0.1 by a page's DNS.
                    HostCase{"evil.example:8765", 8765, false}, HostCase{"localhost.evil.example:8765", 8765, false},
                    HostCase{"127.0.0.2:8765", 8765, false}, HostCase{"[::2]:8765", 8765, false},
                    HostCase{"127.0.0.1:80", 8765, false}, HostCase{"127.0.0.1:08765", 8765, false},
                    HostCase{"127.0.0.1:", 8765, false}, HostCase{"127.0.0.1", 8765, false},
                    HostCase{"[::1]", 8765, false}, HostCase{"", 8765, false},
                    HostCase{"127.0.0.1:8765 ", 8765, false},
                    // A browser leaves out HTTP's default port.
                    HostCase{"127.0.0.1", 80, true}, HostCase{"[::1]", 80, true}, HostCase{"localhost:80", 80, true}));

TEST(PageResponse, ServesThePageAndItsPartsWithTheirTypes) {
  struct Part {
    std::string_view target, content_type, starts_with;
  };
  for (const auto& part : {Part{"/", "text/html; charset=utf-8", "<!DOCTYPE html>"},
                           Part{"/?from=game", "text/html; charset=utf-8", "<!DOCTYPE html>"},
                           Part{"/app.js", "text/javascript; charset=utf-8", "//"},
                           Part{"/app.css", "text/css; charset=utf-8", "/*"},
                           Part{"/icon.svg", "image/svg+xml; charset=utf-8", "<svg"}}) {
    const auto response = get(part.target);
    EXPECT_EQ(response.status, 200u) << part.target;
    EXPECT_EQ(response.header("content-type"), part.content_type) << part.target;
    EXPECT_TRUE(response.body.starts_with(part.starts_with)) << part.target;
    EXPECT_FALSE(response.head_only);
  }
}

TEST(PageResponse, ThePageCarriesTheVersionAndLoadsNothingInline) {
  const auto page = get("/").body;
  EXPECT_EQ(page.find("@SPOKEWIRE_VERSION@"), std::string_view::npos);
  EXPECT_NE(page.find("<script src=\"/app.js\""), std::string_view::npos);
  EXPECT_EQ(page.find("<script>"), std::string_view::npos);
  EXPECT_EQ(page.find("style="), std::string_view::npos);
  EXPECT_EQ(page.find("http"), std::string_view::npos) << "nothing is fetched from elsewhere";
}

TEST(PageResponse, EveryAnswerForbidsSniffingAndForeignContent) {
  for (const auto& response : {get("/"), get("/app.js"), get("/nope"), get("/", "localhost:8765", "POST")}) {
    EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(response.header("Content-Type")->find("charset=utf-8"), std::string_view::npos);
    const auto policy = std::string(response.header("Content-Security-Policy").value());
    EXPECT_TRUE(policy.starts_with("default-src 'self';")) << policy;
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  }
}

// The page's parts may be kept, but only as long as the bridge says they are
// current; what is not a part is never kept.
TEST(PageResponse, PartsAreRevalidatedByTheirTagAndTheRestIsNeverKept) {
  for (const auto& response : {get("/nope"), get("/", "localhost:8765", "POST")}) {
    EXPECT_EQ(response.header("Cache-Control"), "no-store");
    EXPECT_FALSE(response.header("ETag"));
  }
  for (std::string_view target : {"/", "/app.js", "/app.css", "/icon.svg"}) {
    const auto first = get(target);
    EXPECT_EQ(first.header("Cache-Control"), "no-cache") << target;
    const auto tag = std::string(first.header("ETag").value());
    EXPECT_TRUE(tag.starts_with('"') && tag.ends_with('"')) << tag;

    for (const auto& if_none_match : {tag, "W/" + tag, "\"other\", " + tag, std::string("*")}) {
      const auto again = get_with(target, "", if_none_match);
      EXPECT_EQ(again.status, 304u) << target << " " << if_none_match;
      EXPECT_TRUE(again.body.empty());
      EXPECT_EQ(again.header("ETag"), tag);
    }
    EXPECT_EQ(get_with(target, "", "\"other\"").status, 200u);
    // The compressed form is another representation, with a tag of its own.
    EXPECT_EQ(get_with(target, "gzip", tag).status, 200u) << target;
  }
  EXPECT_NE(get("/app.js").header("ETag"), get("/app.css").header("ETag"));
}

TEST(PageResponse, PartsAreGzippedForABrowserThatTakesIt) {
  struct Case {
    std::string_view accept_encoding;
    bool gzip;
  };
  for (const auto& c : {Case{"gzip, deflate, br, zstd", true}, Case{"GZIP", true}, Case{"br;q=1.0, gzip;q=0.5", true},
                        Case{"x-gzip", true}, Case{"*", true}, Case{"", false}, Case{"identity", false},
                        Case{"deflate, br", false}, Case{"gzip;q=0", false}, Case{"gzip; q=0.000", false},
                        Case{"*;q=0.1, gzip;q=0", false}, Case{"gzip;q=0, *", false}, Case{"gzipped", false}}) {
    EXPECT_EQ(accepts_gzip(c.accept_encoding), c.gzip) << c.accept_encoding;
  }
  for (std::string_view target : {"/", "/app.js", "/app.css", "/icon.svg"}) {
    const auto plain = get(target);
    const auto packed = get_with(target, "gzip, deflate, br");
    EXPECT_EQ(packed.status, 200u);
    EXPECT_EQ(packed.header("Content-Encoding"), "gzip") << target;
    EXPECT_EQ(packed.header("Vary"), "Accept-Encoding");
    EXPECT_FALSE(plain.header("Content-Encoding"));
    EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
    EXPECT_LT(packed.body.size(), plain.body.size()) << target;
    EXPECT_EQ(gunzip(packed.body), plain.body) << target;
  }
}

// What a browser loads for the page, as served before compression.
TEST(Assets, ThePageStaysUnderSixtyKilobytes) {
  std::size_t total = 0;
  for (const auto& asset : assets()) total += asset.body.size();
  EXPECT_LT(total, 60'000u);
}

TEST(PageResponse, ThePageMayConnectOnlyToTheNameItWasLoadedFrom) {
  for (std::string_view host : {"127.0.0.1:8765", "localhost:8765", "[::1]:8765"}) {
    const auto policy = std::string(get("/", host).header("Content-Security-Policy").value());
    EXPECT_NE(policy.find("connect-src 'self' ws://" + std::string(host) + ";"), std::string::npos) << policy;
  }
}

TEST(PageResponse, UnknownPathsAreNotFound) {
  for (std::string_view target : {"/nope", "/index.html", "/app.js/", "//app.js", "/APP.JS", "/../app.js", "*"}) {
    const auto response = get(target);
    EXPECT_EQ(response.status, 404u) << target;
    EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST(PageResponse, OnlyGetAndHeadAreAllowed) {
  for (std::string_view method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "get"}) {
    const auto response = get("/", "127.0.0.1:8765", method);
    EXPECT_EQ(response.status, 405u) << method;
    EXPECT_EQ(response.header("Allow"), "GET, HEAD") << method;
  }
  const auto head = get("/app.css", "127.0.0.1:8765", "HEAD");
  EXPECT_EQ(head.status, 200u);
  EXPECT_TRUE(head.head_only);
  EXPECT_EQ(head.body, get("/app.css").body) << "HEAD is told the body's length";
}

TEST(PageResponse, AForeignOrMissingHostIsForbiddenWhateverTheRequest) {
  for (auto host : {std::optional<std::string_view>("evil.example:8765"), std::optional<std::string_view>()}) {
    for (std::string_view method : {"GET", "POST"}) {
      for (std::string_view target : {"/", "/nope"}) {
        const auto response = respond(PageRequest{method, target, host, port});
        EXPECT_EQ(response.status, 403u) << method << " " << target;
        EXPECT_FALSE(response.body.empty());
        EXPECT_FALSE(response.header("Content-Security-Policy")) << "no policy names a foreign host";
      }
    }
  }
}

TEST(PrivateRequest, OnlyThisMachinesOwnPageAndProgramsGetTheReportAndTheDoctor) {
  using Header = std::optional<std::string_view>;
  const struct {
    Header host;
    Header origin;
    Header fetch_site;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8765", {}, {}, true},                                // a program such as curl
      {"127.0.0.1:8765", {}, "same-origin", true},                     // the page's own fetch or link
      {"localhost:8765", "http://localhost:8765", "same-origin", true},
      {"[::1]:8765", "http://[::1]:8765", {}, true},
      {"127.0.0.1:8765", {}, "none", true},                            // the address typed by the rider
      {"127.0.0.1:8765", {}, "cross-site", false},                     // a link on another site's page
      {"127.0.0.1:8765", {}, "same-site", false},                      // a page of another local port
      {"127.0.0.1:8765", "https://evil.example", {}, false},
      {"127.0.0.1:8765", "http://127.0.0.1:3000", "same-site", false},
      {"127.0.0.1:8765", "null", {}, false},
      {"127.0.0.1:8765", "", {}, false},                               // repeated Origin headers
      {"evil.example:8765", {}, {}, false},                            // a name rebound to 127.0.0.1
      {{}, {}, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_this_machine({c.host, port, c.origin, c.fetch_site}), c.allowed)
        << c.host.value_or("-") << " " << c.origin.value_or("-") << " " << c.fetch_site.value_or("-");
  }
}

TEST(Assets, EveryServedFileIsCompiledIn) {
  std::vector<std::string_view> paths;
  for (const auto& asset : assets()) {
    paths.push_back(asset.path);
    EXPECT_FALSE(asset.body.empty()) << asset.path;
  }
  EXPECT_EQ(paths, (std::vector<std::string_view>{"/index.html", "/app.js", "/app.css", "/icon.svg"}));
}

}  // namespace
}  // namespace spokewire::status_page
