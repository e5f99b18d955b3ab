// Loading the exchange-keys file of live runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/log.hpp"
#include "korvane/runtime/exchange_keys.hpp"

namespace korvane::runtime {
namespace {

using Mode = RuntimeModeConfig::Mode;
using base::log::Level;

// The process id keeps test processes running at the same time apart, and `name` keeps files
// within one process apart. Binary mode writes the bytes unchanged, and the temporary stream
// closes at the end of its statement, so the contents are flushed before the path is returned. The
// caller removes the file.
std::string write_file(const std::string& name, const std::string& bytes) {
    auto path = std::filesystem::temp_directory_path() / ("korvane_keys_" + std::to_string(::getpid()) + "_" + name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// A bare object: the cases wrap it in brackets to make a valid file, and one passes it unwrapped
// to get a parse error.
constexpr const char* kMainnet =
    R"({"exchange": "bybit_linear", "api_key": "k1", "api_secret": "S3CRET-1", "environment": "mainnet"})";
constexpr const char* kTestnet =
    R"({"exchange": "okx_linear", "api_key": "k2", "api_secret": "S3CRET-2", "api_passphrase": "p", "environment": "testnet"})";
// Has no api_secret, yet the cases using it expect a refusal over its environment, so such an
// entry has to get through parsing first.
constexpr const char* kDemo = R"({"exchange": "gmex_spot", "api_key": "k3", "environment": "demo"})";

TEST(ExchangeKeys, FileCases) {
    struct Case {
        const char* name;
        Mode mode;
        std::optional<std::string> contents;  // absent: no path given
        std::size_t loaded;                   // credentials on success
        // "*" marks a failure whose message is checked only for its ending, which names the file.
        std::string error;                    // empty: success
        // Compared as a prefix, since the record may go on with details; when empty, no record
        // from korvane::runtime may appear.
        std::string logged;                   // the one ERROR record expected, if any
    };
    const std::string env_error = "Conflicting environment in retrieved api keys: ";
    // One entry of the wrong environment fails the whole load, even after a matching one: mainnet
    // then demo gives an error, not one credential. Equal entries are not merged, so the same
    // mainnet key twice counts as 2. Bytes that are not UTF-8 fail without an ERROR record, unlike
    // text that does not parse.
    const std::vector<Case> cases = {
        {"no path", Mode::Live, std::nullopt, 0, "", ""},
        {"empty array", Mode::Live, "[]", 0, "", ""},
        {"mainnet keys for a live run", Mode::Live, std::string("[") + kMainnet + ", " + kMainnet + "]", 2, "", ""},
        {"testnet keys for a testnet run", Mode::LiveTestnet, std::string("[") + kTestnet + "]", 1, "", ""},
        {"demo key among live keys", Mode::Live, std::string("[") + kMainnet + ", " + kDemo + "]", 0,
         env_error + "the entry for gmex_spot is for Demo, a Live run needs Mainnet keys",
         "Provided api key for Demo when attempting to run Live Trade."},
        {"demo key for a testnet run", Mode::LiveTestnet, std::string("[") + kTestnet + ", " + kDemo + "]", 0,
         env_error + "the entry for gmex_spot is for Demo, a LiveTestnet run needs Testnet keys",
         "Provided api key for Demo when attempting to run LiveTestnet."},
        {"testnet key for a live run", Mode::Live, std::string("[") + kTestnet + "]", 0,
         env_error + "the entry for okx_linear is for Testnet, a Live run needs Mainnet keys",
         "Provided api key for Testnet when attempting to run Live Trade."},
        {"mainnet key for a testnet run", Mode::LiveTestnet, std::string("[") + kMainnet + "]", 0,
         env_error + "the entry for bybit_linear is for Mainnet, a LiveTestnet run needs Testnet keys",
         "Provided api key for Mainnet when attempting to run LiveTestnet."},
        {"text after the array", Mode::Live, "[] x", 0, "*",
         "Failed to parse exchange api-keys from user-inputed file: "},
        {"an object, not an array", Mode::Live, kMainnet, 0, "*",
         "Failed to parse exchange api-keys from user-inputed file: "},
        {"unknown environment", Mode::Live,
         R"([{"exchange": "bybit_linear", "api_key": "k", "api_secret": "s", "environment": "prod"}])", 0, "*",
         "Failed to parse exchange api-keys from user-inputed file: "},
        {"not UTF-8", Mode::Live, std::string("[\"\xff\"]"), 0, "*", ""},
    };
    for (const auto& c : cases) {
        // A new capture for each case, opened before the load, keeps records of earlier cases out
        // of the count.
        base::log::ScopedCapture capture;
        std::optional<std::string> path;
        // The case's index in the table names its file; this works because `c` is a reference into
        // `cases`, not a copy.
        if (c.contents) path = write_file(std::to_string(&c - cases.data()), *c.contents);
        auto loaded = load_exchange_credentials(c.mode, path);
        if (c.error.empty()) {
            ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().message();
            EXPECT_EQ(loaded->size(), c.loaded) << c.name;
        } else {
            ASSERT_FALSE(loaded) << c.name;
            if (c.error != "*") {
                EXPECT_EQ(loaded.error().message(), c.error) << c.name;
            } else {  // a file that does not read names itself
                // Each "*" case has contents, so `path` holds a value here.
                EXPECT_TRUE(loaded.error().message().ends_with(" in the exchange_keys file " + *path))
                    << c.name << ": " << loaded.error().message();
            }
        }
        auto errors = capture->messages("korvane::runtime");
        if (c.logged.empty()) {
            EXPECT_TRUE(errors.empty()) << c.name;
        } else {
            // Ends the test on a wrong count, as the next line reads the first element.
            ASSERT_EQ(errors.size(), 1u) << c.name;
            EXPECT_TRUE(errors[0].starts_with(c.logged)) << c.name << ": " << errors[0];
        }
        if (path) std::filesystem::remove(*path);
    }
}

TEST(ExchangeKeys, OpenFailureNamesThePathAndTheSystemError) {
    // The log wording differs by mode, while the returned error is the same for both.
    for (auto [mode, text] :
         {std::pair{Mode::Live, "Failed to open exchange-keys file from provided path "},
          std::pair{Mode::LiveTestnet, "Failed to open exchange api-keys file from provided path "}}) {
        base::log::ScopedCapture capture;
        auto loaded = load_exchange_credentials(mode, std::string("/nonexistent/keys.json"));
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message(),
                  "No such file or directory: cannot open the exchange_keys file /nonexistent/keys.json");
        // Comparing the whole list also rules out a second message about the same failure.
        EXPECT_EQ(capture->messages(),
                  std::vector<std::string>{std::string(text) + "/nonexistent/keys.json: No such file or directory"});
    }
}

// Field names and the accepted variants may appear in an error, but what the user typed may not,
// since a misplaced secret would then reach the logs.
TEST(ExchangeKeys, ParseErrorsNeverShowValuesFromTheFile) {
    // A secret in the wrong place, of the wrong type, or as an environment name.
    const std::vector<std::string> files = {
        R"([{"exchange": "bybit_linear", "api_key": "k", "api_secret": 123456789, "environment": "mainnet"}])",
        R"([{"exchange": "bybit_linear", "api_key": "k", "api_secret": "s", "environment": "S3CRET-9"}])",
        R"([{"exchange": "S3CRET-9", "api_key": "k", "api_secret": "s", "environment": "mainnet"}])",
        R"([{"exchange": "bybit_linear", "api_key": "k", "api_secret": ["S3CRET-9"], "environment": "mainnet"}])",
        R"([{"exchange": "bybit_linear", "api_key": "k", "api_secret": true, "environment": "mainnet"}])",
    };
    for (const auto& contents : files) {
        base::log::ScopedCapture capture;
        auto path = write_file("secret", contents);
        auto loaded = load_exchange_credentials(Mode::Live, path);
        // Removed before the assertions, because a failing ASSERT leaves the test at once and
        // would keep the file on disk.
        std::filesystem::remove(path);
        ASSERT_FALSE(loaded) << contents;
        // Both outlets are searched, the returned error and the log record. at(0) throws when
        // nothing was logged, so a silent failure does not pass either.
        for (const auto& text : {loaded.error().message(), capture->messages().at(0)}) {
            EXPECT_EQ(text.find("S3CRET"), std::string::npos) << text;
            EXPECT_EQ(text.find("123456789"), std::string::npos) << text;
        }
    }
    // The quoted value goes together with the space before it: `string "abc",` becomes `string,`.
    EXPECT_EQ(without_quoted_values("invalid type: string \"abc\", expected a boolean"),
              "invalid type: string, expected a boolean");
    // Backticks alone do not decide: the rejected `prod` is dropped, while the names listed after
    // "expected one of" stay.
    EXPECT_EQ(without_quoted_values("unknown variant `prod`, expected one of `mainnet`, `testnet`"),
              "unknown variant, expected one of `mainnet`, `testnet`");
    // A missing field's name comes from the expected layout, not from the file, so the message is
    // left whole.
    EXPECT_EQ(without_quoted_values("missing field `api_key`"), "missing field `api_key`");
}

}  // namespace
}  // namespace korvane::runtime
