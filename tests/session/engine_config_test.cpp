/*
 * Checks engine_config, which turns a LoadedSession and the session file's path into the engine's
 * startup configuration. The first test sets every field to a value other than its default and
 * expects each one to arrive unchanged; the queue is moved out of the session rather than copied.
 * The second test gives a queue still held as text. It expects an empty saved_queue and a
 * read_saved_queue callback that yields the paths, unescaped, when the engine calls it. Ownership
 * of the text passes from the LoadedSession to the config.
 */
#include "session/engine_config.h"

#include <gtest/gtest.h>

#include "session/queue_line.h"

namespace vesnel::session {
namespace {

TEST(EngineConfig, CarriesEveryValueOfTheSessionTheNoticeAndThePath) {
    LoadedSession loaded;
    Session& s = loaded.session;
    s.queue = {"/music/a.flac", "/music/b.mp3"};
    s.current = 1;
    s.position = 12.5;
    s.volume = 0.3f;
    s.muted = true;
    s.shuffle = true;
    s.repeat = engine::RepeatMode::One;
    s.width = 2000.0f;  // as read: the window clamps it, the engine does not
    s.height = 300.0f;
    s.dark_mode = false;
    s.compact = true;
    s.pinned = true;
    s.auto_float = true;
    loaded.notice = "Could not read session: Permission denied (os error 13)";

    const engine::EngineConfig c = engine_config(loaded, "/config/session.toml");
    EXPECT_EQ(c.saved_queue, (std::vector<std::string>{"/music/a.flac", "/music/b.mp3"}));
    EXPECT_TRUE(s.queue.empty());  // moved, not copied
    EXPECT_EQ(c.saved_current, 1u);
    EXPECT_EQ(c.position, 12.5);
    EXPECT_EQ(c.volume, 0.3f);
    EXPECT_TRUE(c.muted);
    EXPECT_TRUE(c.shuffle);
    EXPECT_EQ(c.repeat, engine::RepeatMode::One);
    EXPECT_EQ(c.width, 2000.0f);
    EXPECT_EQ(c.height, 300.0f);
    EXPECT_EQ(c.dark_mode, false);
    EXPECT_TRUE(c.compact);
    EXPECT_TRUE(c.pinned);
    EXPECT_TRUE(c.auto_float);
    EXPECT_EQ(c.startup_notice, loaded.notice);
    EXPECT_EQ(c.session_path, "/config/session.toml");
    // engine_config sets no publisher, so the field stays null for the caller to fill.
    EXPECT_EQ(c.publisher, nullptr);
}

TEST(EngineConfig, PathsStillInTheTextAreMadeWhenTheEngineAsks) {
    LoadedSession loaded;
    loaded.session.current = 1;
    // The text holds an escaped basic string and a literal string that contains a double quote;
    // the count says two paths. Reading must undo the escape, which is why the first path comes
    // back as /a.flac.
    loaded.queue_text = std::make_shared<QueueText>("queue = [\"/a.fl\\u0061c\", '/b\".mp3']\ncurrent = 1\n", 2);
    const engine::EngineConfig c = engine_config(loaded, "/config/session.toml");
    EXPECT_TRUE(c.saved_queue.empty());
    EXPECT_EQ(loaded.queue_text, nullptr);  // moved on with the config
    // This is an ASSERT because calling an empty std::function would throw bad_function_call
    // instead of failing cleanly.
    ASSERT_TRUE(c.read_saved_queue);
    const engine::SavedQueue saved = c.read_saved_queue();
    EXPECT_EQ(saved.paths, (std::vector<std::string_view>{"/a.flac", "/b\".mp3"}));
    // The returned paths are string_views, so the SavedQueue also holds the text they point into.
    EXPECT_NE(saved.text, nullptr);
    EXPECT_EQ(c.saved_current, 1u);

    // The first call moved queue_text out of loaded, so this second call has no text to pass on
    // and gives no callback.
    EXPECT_FALSE(engine_config(loaded, "/config/session.toml").read_saved_queue);  // a plain load: none
}

}  // namespace
}  // namespace vesnel::session
