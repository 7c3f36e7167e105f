// The queue model brought from one queue to the next by difference: what it ends with, which
// row operations it reports (checked by Qt's model tester and by persistent indexes, which
// follow every insert, removal and move).

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "ui/queue_model.h"

namespace vesnel::ui {
namespace {

// A record as the shell would hand one over: an id and the text it shows.
struct Record {
    std::uint64_t id;
    std::string title;
};
using Records = std::vector<std::shared_ptr<const Record>>;

std::shared_ptr<const Record> record(std::uint64_t id, std::string title = {}) {
    return std::make_shared<const Record>(Record{id, title.empty() ? "T" + std::to_string(id) : title});
}

Records records(std::initializer_list<std::uint64_t> ids) {
    Records out;
    for (std::uint64_t id : ids) out.push_back(record(id));
    return out;
}

class Model : public ::testing::Test {
protected:
    // Brings the model to `target`.
    void update(const Records& target) {
        std::vector<QueueModel::Source> sources;
        for (const auto& r : target) sources.push_back(r.get());
        model.update(sources, std::make_shared<const Records>(target), [&](std::size_t i) { return target[i]->id; },
                     [](QueueModel::Source s) {
                         return QueueRowData{QString(), QStringLiteral("1:00"),
                                             QString::fromStdString(static_cast<const Record*>(s)->title)};
                     });
    }

    // The rows read as `target` does, and every persistent index taken before the update still
    // names the row of its id (or is gone with it).
    void expect_rows(const Records& target, const std::map<std::uint64_t, QPersistentModelIndex>& before) {
        ASSERT_EQ(model.count(), int(target.size()));
        for (int i = 0; i < model.count(); ++i) {
            EXPECT_EQ(model.id(i), target[std::size_t(i)]->id) << i;
            EXPECT_EQ(model.data(model.index(i), QueueModel::TitleRole).toString().toStdString(),
                      target[std::size_t(i)]->title)
                << i;
        }
        for (const auto& [id, index] : before) {
            const bool wanted = std::any_of(target.begin(), target.end(), [&](const auto& r) { return r->id == id; });
            ASSERT_EQ(index.isValid(), wanted) << id;
            if (wanted) {
                EXPECT_EQ(model.id(index.row()), id);
            }
        }
    }

    std::map<std::uint64_t, QPersistentModelIndex> persistent() {
        std::map<std::uint64_t, QPersistentModelIndex> out;
        for (int i = 0; i < model.count(); ++i) out.emplace(model.id(i), QPersistentModelIndex(model.index(i)));
        return out;
    }

    QueueModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(Model, EachEditCostsTheRowsItTouches) {
    const Records base = records({1, 2, 3, 4, 5, 6});
    const struct {
        const char* edit;
        Records target;  // built from `base` (the same records) where the row stays the same
        int inserted, removed, moved;
    } cases[] = {
        {"appended", Records{base[0], base[1], base[2], base[3], base[4], base[5], record(7), record(8)}, 1, 0, 0},
        {"inserted at the front", Records{record(9), base[0], base[1], base[2], base[3], base[4], base[5]}, 1, 0, 0},
        {"a run removed", Records{base[0], base[4], base[5]}, 0, 1, 0},
        {"two runs removed", Records{base[1], base[2], base[5]}, 0, 2, 0},
        {"the first moved to the end", Records{base[1], base[2], base[3], base[4], base[5], base[0]}, 0, 0, 1},
        {"the last moved to the front", Records{base[5], base[0], base[1], base[2], base[3], base[4]}, 0, 0, 1},
        {"two swapped", Records{base[0], base[2], base[1], base[3], base[4], base[5]}, 0, 0, 1},
        {"reversed", Records{base[5], base[4], base[3], base[2], base[1], base[0]}, 0, 0, 5},
        {"removed, moved and inserted at once", Records{base[3], record(10), base[0], base[2], base[5]}, 1, 2, 1},
        {"a record replaced", Records{base[0], base[1], record(3, "corrected"), base[3], base[4], base[5]}, 0, 0, 0},
        {"cleared", Records{}, 0, 1, 0},
        {"the same", base, 0, 0, 0},
    };
    for (const auto& c : cases) {
        update(base);
        const auto before = persistent();
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        update(c.target);
        EXPECT_EQ(inserted.count(), c.inserted) << c.edit;
        EXPECT_EQ(removed.count(), c.removed) << c.edit;
        EXPECT_EQ(moved.count(), c.moved) << c.edit;
        EXPECT_EQ(reset.count(), 0) << c.edit;
        expect_rows(c.target, before);
    }
}

TEST_F(Model, AReplacedRecordWithTheSameTextsSignalsNothing) {
    const Records base = records({1, 2, 3});
    update(base);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    update(Records{base[0], record(2), base[2]});  // same id and texts, another record
    EXPECT_EQ(changed.count(), 0);
    update(Records{base[0], record(2, "new"), base[2]});
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 1);
}

// A long queue growing batch by batch: one insert a batch.
TEST_F(Model, ALongQueueGrowsByItsBatches) {
    Records queue;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    for (std::uint64_t batch = 0; batch < 200; ++batch) {
        for (std::uint64_t i = 1; i <= 64; ++i) queue.push_back(record(batch * 64 + i));
        update(queue);
    }
    EXPECT_EQ(inserted.count(), 200);
    EXPECT_EQ(model.count(), 200 * 64);
}

// Random edits of every kind, several at once: the rows always end as the queue reads, and
// every operation reported is one the model's users can follow.
TEST_F(Model, RandomEditsAlwaysEndAsTheQueueReads) {
    std::mt19937 random(7);
    Records queue = records({1, 2, 3, 4, 5, 6, 7, 8});
    std::uint64_t next_id = 9;
    update(queue);
    for (int round = 0; round < 300; ++round) {
        const int edits = 1 + int(random() % 4);
        for (int k = 0; k < edits; ++k) {
            const std::size_t n = queue.size();
            switch (random() % 6) {
                case 0: queue.insert(queue.begin() + std::ptrdiff_t(random() % (n + 1)), record(next_id++)); break;
                case 1: if (n) queue.erase(queue.begin() + std::ptrdiff_t(random() % n)); break;
                case 2:
                    if (n > 1) {
                        const std::size_t from = random() % n, to = random() % n;
                        const auto moved = queue[from];
                        queue.erase(queue.begin() + std::ptrdiff_t(from));
                        queue.insert(queue.begin() + std::ptrdiff_t(to), moved);
                    }
                    break;
                case 3:
                    if (n) {
                        const std::size_t i = random() % n;
                        queue[i] = record(queue[i]->id, "changed " + std::to_string(round));
                    }
                    break;
                case 4: if (random() % 20 == 0) queue.clear(); break;
                case 5: if (random() % 10 == 0) std::shuffle(queue.begin(), queue.end(), random); break;
            }
        }
        const auto before = persistent();
        update(queue);
        expect_rows(queue, before);
        if (HasFatalFailure() || HasFailure()) return;
    }
}

// A row's accessible name joins its title and artist: an override in the title must not turn
// the artist around, nor one in the artist the title.
TEST(QueueRowName, TheTitleAndTheArtistEachKeepTheirOwnDirection) {
    const struct {
        QueueRowData row;
        QString name;
    } cases[] = {
        {{QStringLiteral("Band"), QStringLiteral("1:00"), QStringLiteral("Song")}, QStringLiteral("Song, Band")},
        {{QString(), QStringLiteral("1:00"), QStringLiteral("abc\u202Edef")}, QStringLiteral("abc\u202Edef")},
        {{QStringLiteral("\u05d0\u05d1"), QStringLiteral("1:00"), QStringLiteral("abc\u202Edef")},
         QStringLiteral("\u2068abc\u202Edef\u2069, \u2068\u05d0\u05d1\u2069")},
    };
    for (const auto& c : cases) {
        QueueModel model({c.row});
        EXPECT_EQ(model.data(model.index(0), QueueModel::AccessibleNameRole).toString(), c.name) << c.name.toStdString();
    }
}

}  // namespace
}  // namespace vesnel::ui
