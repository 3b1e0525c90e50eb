// Held entries approved and deleted while visitors post, and the block list in the request cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "objects/guestbook_store.h"
#include "support/store_file.h"
#include "tests/kit/requests.h"
#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

// A failed read gives the single entry "?", which keeps it apart from an empty store. In the final
// count such an entry fails the search for a name, so a read error can't pass unnoticed.
std::vector<std::string> Entries(HttpServer& server, const std::string& path) {
    return ReadGuestbookEntries(server.Stores(), path).value_or(std::vector<std::string>{"?"});
}

// The owner approves and deletes on the loop's thread between its passes, as the window does,
// while a visitor posts from another thread: every entry ends up exactly once, whole, in one of
// the stores, unless the owner deleted it.
TEST(Moderation, ApproveAndDeleteLoseNoEntryOfConcurrentPosts) {
    ServerHarness h;
    // Options are set before Start. With Moderate on, a post goes to the held store and reaches
    // the published one only by approval.
    h.options.Guestbook = 1;
    h.options.Moderate = 1;
    ASSERT_TRUE(h.Start());
    const std::string held = h.app / std::string(kHeldGuestbookFileName);
    const std::string published = h.app / std::string(kGuestbookFileName);
    constexpr int kPosts = 120;
    // The port is read here and copied into the posting thread, which then never touches the
    // harness while the loop runs on this one.
    const int port = h.port();
    // The posts need the loop to answer them, so they run on their own thread while RunUntil
    // drives the loop here.
    auto posting = std::async(std::launch::async, [port] {
        int answered = 0;
        for (int i = 0; i < kPosts; ++i) {
            const Answer answer = Exchange(
                port,
                Post("/guestbook.cgi", "name=N" + std::to_string(i) + "&e-mail=e&comment=c&"));
            if (answer.bytes.find("Thank you.") != std::string::npos) ++answered;
        }
        return answered;
    });
    std::set<std::string> deleted;
    int turn = 0;
    // The predicate does the owner's work, one waiting entry at most per call, and then reports
    // whether all posts are done. Entries may still be held when it ends, which is why the count
    // below includes them.
    ASSERT_TRUE(h.RunUntil(
        [&] {
            const std::vector<std::string> waiting = Entries(*h.server, held);
            if (!waiting.empty() && waiting.front() != "?") {
                // Every third one is deleted, the others approved, oldest first.
                if (++turn % 3 == 0) {
                    // These functions return an error code, so false means success. Each entry
                    // carries its own number, so the set of deleted ones can't merge two of them.
                    EXPECT_FALSE(DeleteGuestbookEntry(h.server->Stores(), held, waiting.front()));
                    deleted.insert(waiting.front());
                } else {
                    EXPECT_FALSE(
                        ApproveGuestbookEntry(h.server->Stores(), h.app.path(), waiting.front()));
                }
                // Now and then a published entry goes too.
                const std::vector<std::string> shown = Entries(*h.server, published);
                // On turns 7, 14 and so on the newest published entry is removed, which may be the
                // one approved a moment ago.
                if (turn % 7 == 0 && !shown.empty()) {
                    EXPECT_FALSE(DeleteGuestbookEntry(h.server->Stores(), published, shown.back()));
                    deleted.insert(shown.back());
                }
            }
            // A wait of zero only asks whether the thread has finished, without holding up the
            // loop.
            return posting.wait_for(0s) == std::future_status::ready;
        },
        60s));
    // The result is fetched after the loop has ended, as waiting for it earlier would stop the
    // loop that the posts depend on.
    EXPECT_EQ(posting.get(), kPosts);
    ASSERT_GT(turn, 3) << "the owner never came between the posts";

    // Held, published and deleted entries together have to make up the 120 posts.
    std::vector<std::string> all = Entries(*h.server, held);
    const std::vector<std::string> shown = Entries(*h.server, published);
    all.insert(all.end(), shown.begin(), shown.end());
    all.insert(all.end(), deleted.begin(), deleted.end());
    std::set<std::string> names;
    for (const std::string& entry : all) {
        // The two "&nbsp;" take 12 characters, so the name begins at its N, 12 past the match, and
        // runs to the next "&nbsp;". For post 7 that cuts out "N7".
        const std::size_t at = entry.find("&nbsp;&nbsp;N");
        ASSERT_NE(at, std::string::npos) << entry;
        EXPECT_TRUE(entry.ends_with("<br><br><br><br>")) << "torn: " << entry;
        names.insert(entry.substr(at + 12, entry.find("&nbsp;", at + 12) - at - 12));
    }
    // The total alone would miss one entry lost and another doubled. The number of distinct names
    // rules that out.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kPosts)) << "an entry was lost or doubled";
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kPosts));
    // Line ends stay CR LF in both stores.
    for (const std::string& path : {held, published}) {
        // A store that was never written has no file and counts as empty text.
        const std::string text = std::filesystem::exists(path) ? ReadFile(path) : "";
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
                  std::count(text.begin(), text.end(), '\r'));
    }
}

TEST(Moderation, DeletingKeepsEveryOtherByteAndFailsForAMissingEntry) {
    TempDir app;
    StoreRegistry stores;
    const std::string path = app / "guestbook.ini";
    // The text mixes CR LF, a bare LF, an empty line and a last line without an end, so rewriting
    // the line ends or dropping blanks would show.
    WriteFile(path, "one\r\ntwo\n\r\ntwo\r\nlast");
    // Only the first "two" goes, together with its own LF. The empty line after it and the second
    // "two" stay.
    EXPECT_FALSE(DeleteGuestbookEntry(stores, path, "two"));
    EXPECT_EQ(ReadFile(path), "one\r\n\r\ntwo\r\nlast");
    EXPECT_EQ(DeleteGuestbookEntry(stores, path, "three"),
              std::make_error_code(std::errc::no_such_file_or_directory));
    // The empty line is still in the file but isn't reported as an entry.
    EXPECT_EQ(ReadGuestbookEntries(stores, path), (std::vector<std::string>{"one", "two", "last"}));
    // Approving an entry that is not held stores nothing.
    EXPECT_TRUE(ApproveGuestbookEntry(stores, app.path(), "one"));
    EXPECT_EQ(ReadFile(path), "one\r\n\r\ntwo\r\nlast");
}

class BlockedClients : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile(h.root / "index.html", "home");
        ASSERT_TRUE(h.Start());
        // The lambda reads the member when it is called, so assigning peer changes the address
        // under which the next connection is seen.
        h.server->sckWS().SetPeerAddressRewrite([this](const std::string&) { return peer; });
    }
    // The server adds CR LF to the page, so "home" arrives as "home\r\n". A blocked client gets
    // something else or nothing, and false covers both.
    bool Answered() { return h.Get(Get("/"), 5s).bytes == "home\r\n"; }
    // The machine's own addresses have to be in the seams before the harness is built from them,
    // so the initializer is a lambda called on the spot.
    ServerHarness h{[] {
        ServerSeams seams = TestSeams();
        seams.own_addresses = [] { return std::vector<std::string>{"198.51.100.10"}; };
        return seams;
    }()};
    std::string peer = "10.1.2.3";
};

TEST_F(BlockedClients, TheFileTakesEffectWithTheNextConnection) {
    EXPECT_TRUE(Answered());
    const std::string rules = h.app / "blocked.ini";
    WriteFile(rules, "10.0.0.0/8 # the spam run\r\n198.51.100.0/24\r\n");
    EXPECT_FALSE(Answered());
    // The index still stands at 1 from the first answered request.
    EXPECT_EQ(h.state().ConnectionIndex, 1) << "a blocked client is not admitted";
    // The rule covering this machine's own address is skipped whole.
    peer = "198.51.100.11";
    EXPECT_TRUE(Answered());
    // The fixed address stays blocked, listed or not.
    peer = "192.168.0.5";
    EXPECT_FALSE(Answered());
    // An edit is read without a restart.
    WriteFile(rules, "11.0.0.0/8\r\n198.51.100.0/24\r\n");
    peer = "10.1.2.3";
    EXPECT_TRUE(Answered());
    peer = "11.0.0.1";
    EXPECT_FALSE(Answered());
    std::filesystem::remove(rules);
    EXPECT_TRUE(Answered());
    // The rule was in both versions of the file, yet the notice appears once.
    EXPECT_EQ(h.display.notices,
              std::vector<std::string>{"blocked.ini line 2 \"198.51.100.0/24\" not applied, it "
                                       "covers this machine's address 198.51.100.10."});
}

}  // namespace
}  // namespace qv::test

namespace qv {
namespace {

TEST(GuestbookEntryText, ShowsAnEntryAsPlainText) {
    struct Row {
        const char* name;
        std::string entry;
        std::string text;
    } rows[] = {
        {"the stored format",
         "<b><u>Name:</u></b>&nbsp;&nbsp;Guest "
         "One&nbsp;&nbsp;&nbsp;<b><u>E-Mail:</u></b>&nbsp;&nbsp;"
         "<a href=mailto:guest>guest</a><br><br><b><u>Comment:</u></b><br>Hi there!<br>Bye<br><br>"
         "<br><br>",
         "Name: Guest One E-Mail: guest Comment: Hi there! Bye"},
        {"escaped markup stays text", "&lt;script&gt;x&lt;/script&gt; &quot;q&quot; &amp;lt;",
         "<script>x</script> \"q\" &lt;"},
        {"a hand-written tag is dropped", "a<script>alert(1)</script>b", "aalert(1)b"},
        {"an unclosed tag ends the text", "a<img src=x onerror=y", "a"},
    };
    // Tags have to go before the escapes are decoded, or "&lt;script&gt;" would turn into a tag
    // and vanish. Decoding happens once: "&amp;lt;" becomes "&lt;" and not "<". Dropping a tag
    // keeps the text between tags, so "alert(1)" remains. Runs of breaks and hard spaces shrink to
    // one space, and none is left at the end.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EntryAsText(row.entry), row.text);
    }
}

}  // namespace
}  // namespace qv
