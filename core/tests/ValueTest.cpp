#include "vemo/core/Value.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace vemo;

TEST(Value, HoldsEachKind)
{
    EXPECT_TRUE(Value().isNull());
    EXPECT_TRUE(Value::null().isNull());
    EXPECT_EQ(*Value(true).boolean(), true);
    EXPECT_EQ(Value(42).number()->toInt64(), 42);
    EXPECT_EQ(*Value("text").text(), "text");
    EXPECT_EQ(Value(Data {1, 2}).data()->size(), 2u);
    EXPECT_EQ(Value(Date(5)).date()->secondsSince1970(), 5);
    EXPECT_EQ(Value(List {1, "a"}).list()->size(), 2u);
    EXPECT_EQ(Value(Dictionary {{"a", 1}}).dictionary()->size(), 1u);
    // A string literal must not decay to bool, and bool must not become a number.
    EXPECT_TRUE(Value("x").isText());
    EXPECT_TRUE(Value(false).isBoolean());
    EXPECT_EQ(Value(1).text(), nullptr);
}

TEST(Value, ComparesByContents)
{
    EXPECT_EQ(Value(*Decimal::fromText("1.50")), Value(*Decimal::fromText("1.5")));
    EXPECT_NE(Value(true), Value(1));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_EQ(Value(List {1, List {2}}), Value(List {1, List {2}}));
    EXPECT_NE(Value(List {1, 2}), Value(List {2, 1}));
    // Dictionaries compare as maps, not as sequences.
    EXPECT_EQ(Value(Dictionary {{"a", 1}, {"b", 2}}), Value(Dictionary {{"b", 2}, {"a", 1}}));
    EXPECT_NE(Value(Dictionary {{"a", 1}}), Value(Dictionary {{"a", 2}}));
    EXPECT_NE(Value(Dictionary {{"a", 1}}), Value(Dictionary {{"a", 1}, {"b", 2}}));
    EXPECT_NE(Value(Dictionary {{"a", 1}, {"b", 2}}), Value(Dictionary {{"a", 1}}));
}

class DictionarySizes : public ::testing::TestWithParam<int> { };

// Small dictionaries scan, larger ones hash: both must keep order and replace in place.
TEST_P(DictionarySizes, KeepsInsertionOrderAndReplacesInPlace)
{
    const int count = GetParam();
    Dictionary d;
    for (int i = count - 1; i >= 0; --i)
        d.set("k" + std::to_string(i), i);
    d.set("k0", "replaced");
    ASSERT_EQ(d.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(d.keys().back(), "k0");
    EXPECT_EQ(*d.find("k0")->text(), "replaced");
    for (int i = 1; i < count; ++i)
        ASSERT_EQ(d.find("k" + std::to_string(i))->number()->toInt64(), i);
    EXPECT_EQ(d.find("missing"), nullptr);

    EXPECT_TRUE(d.erase("k" + std::to_string(count - 1)));
    EXPECT_FALSE(d.erase("missing"));
    EXPECT_EQ(d.size(), static_cast<std::size_t>(count - 1));
    EXPECT_EQ(d.find("k" + std::to_string(count - 1)), nullptr);
    EXPECT_EQ(d.keys().back(), "k0");
    if (count > 2) {
        EXPECT_NE(d.find("k1"), nullptr);
    }

    Dictionary copy = d;
    copy["added"] = 1;
    EXPECT_EQ(copy.size(), d.size() + 1);
    EXPECT_EQ(d.find("added"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DictionarySizes, ::testing::Values(2, 12, 13, 1000));

// Destroying, moving and replacing trees far deeper than any call stack could recurse through.
TEST(Value, DeepTreesAreFreedInBoundedStack)
{
    constexpr int depth = 100000;
    auto build = [](bool dictionaries) {
        Value root;
        for (int i = 0; i < depth; ++i) {
            if (dictionaries) {
                Dictionary d;
                d.set("k", std::move(root));
                d.set("n", i);
                root = Value(std::move(d));
            } else {
                List list; // not an initializer list: that would copy the tree
                list.push_back(std::move(root));
                list.push_back(i);
                root = Value(std::move(list));
            }
        }
        return root;
    };
    for (bool dictionaries : {false, true}) {
        Value tree = build(dictionaries);
        Value moved = std::move(tree);
        EXPECT_TRUE(moved.isContainer());
        moved = Value(1); // replacing releases the old tree; a scope end frees `tree` and others
        EXPECT_TRUE(moved.isNumber());
    }
}

TEST(Value, CopiesMovesAndAssignsEveryKind)
{
    const std::vector<Value> kinds
        = {Value(), Value(true), Value(*Decimal::fromText("1.50")), Value(std::string(40, 'x')), Value(Data {1, 2, 3}),
            Value(Date(7)), Value(List {1, "a"}), Value(Dictionary {{"k", List {2}}})};
    for (const Value& original : kinds) {
        Value copy = original;
        EXPECT_EQ(copy, original);
        Value moved = std::move(copy);
        EXPECT_EQ(moved, original);
        EXPECT_TRUE(copy.isNull()); // a moved-from value is null
        for (const Value& other : kinds) {
            Value target = other;
            target = original;
            EXPECT_EQ(target, original);
            target = Value(other);
            EXPECT_EQ(target, other);
        }
    }
    // Built in place, as std::variant does.
    EXPECT_EQ(Value(std::in_place_type<std::string>, "abc", 2), Value("ab"));
    EXPECT_EQ(Value(std::in_place_type<Decimal>, Decimal::validated, "1.50").number()->text(), "1.50");
    EXPECT_EQ(Value(std::in_place_type<List>, 3u, Value(1)), Value(List {1, 1, 1}));

    // Assigning a value its own child: the child must survive the release of the parent.
    Value nested = List {Dictionary {{"inner", List {1, 2}}}, 3};
    nested = std::move((*nested.list())[0]);
    EXPECT_EQ(nested, Value(Dictionary {{"inner", List {1, 2}}}));
    nested = *nested.find("inner");
    EXPECT_EQ(nested, Value(List {1, 2}));
    Value& self = nested;
    nested = self;
    EXPECT_EQ(nested, Value(List {1, 2}));
}

// Reading is writing nothing: threads may look up keys of one shared dictionary at the same time,
// from the first lookup on, whether the dictionary was built by set, copied or parsed in one piece.
TEST(Dictionary, ManyThreadsReadOneDictionaryAtOnce)
{
    constexpr int count = 5000;
    Dictionary built;
    for (int i = 0; i < count; ++i)
        built.set("key" + std::to_string(i), i);
    Dictionary copied = built;
    Dictionary::Entries entries;
    for (int i = 0; i < count; ++i)
        entries.emplace_back("key" + std::to_string(i), i);
    const Value shared = List {std::move(built), std::move(copied), Dictionary::fromUniqueEntries(std::move(entries))};

    auto readAll = [&shared](int start) {
        int found = 0;
        for (const Value& dictionary : *shared.list()) {
            for (int n = 0; n < count; ++n) {
                int i = (start + n) % count;
                const Value* value = dictionary.find("key" + std::to_string(i));
                found += value && value->number()->toInt64() == i;
            }
            found += dictionary.find("missing") == nullptr;
        }
        return found;
    };
    int first = 0, second = 0;
    std::thread other([&] { second = readAll(count / 2); });
    first = readAll(0);
    other.join();
    EXPECT_EQ(first, 3 * (count + 1));
    EXPECT_EQ(second, 3 * (count + 1));
}

// Entry storage is recycled through a per-thread cache: dictionaries made on one thread and freed
// on another, of many sizes, must keep their contents, and threads may end with blocks cached.
TEST(Dictionary, StorageMovesSafelyBetweenThreads)
{
    auto make = [](int round) {
        std::vector<Dictionary> made;
        for (int size = 0; size < 80; ++size) {
            Dictionary d;
            for (int i = 0; i < size; ++i)
                d.set("key" + std::to_string(i), round * 1000 + i);
            made.push_back(std::move(d));
        }
        return made;
    };
    auto check = [](const std::vector<Dictionary>& made, int round) {
        for (std::size_t size = 0; size < made.size(); ++size) {
            ASSERT_EQ(made[size].size(), size);
            for (std::size_t i = 0; i < size; ++i)
                ASSERT_EQ(made[size].find("key" + std::to_string(i))->number()->toInt64(), round * 1000 + int(i));
        }
    };
    std::vector<Dictionary> fromOtherThread;
    std::thread producer([&] {
        for (int round = 0; round < 3; ++round)
            make(round); // made and freed here: cached on this thread, which then ends
        fromOtherThread = make(7);
    });
    producer.join();
    check(fromOtherThread, 7);
    for (int round = 0; round < 3; ++round) {
        std::vector<Dictionary> local = make(round);
        check(local, round);
        fromOtherThread.clear(); // blocks of the ended thread now cached here
    }
}
