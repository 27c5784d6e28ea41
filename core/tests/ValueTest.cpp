#include "vemo/core/Value.h"

#include <gtest/gtest.h>

#include <stdexcept>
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
    EXPECT_EQ(Value(1).text(), std::nullopt);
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
    // The same one level down: a list or dictionary given the one a member of its own holds
    // (unwrapping {"data": {...}}, say).
    List outer {List {1, List {2}}, 3};
    outer = std::move(*outer[0].list());
    EXPECT_EQ(outer, List({1, List {2}}));
    outer = *outer[1].list();
    EXPECT_EQ(outer, List({2}));
    Dictionary wrapper {{"data", Dictionary {{"k", Dictionary {{"j", 1}}}}}};
    wrapper = std::move(*wrapper["data"].dictionary());
    EXPECT_EQ(wrapper, Dictionary({{"k", Dictionary {{"j", 1}}}}));
    wrapper = *wrapper["k"].dictionary();
    EXPECT_EQ(wrapper, Dictionary({{"j", 1}}));
}

// Texts and numbers up to 22 bytes are held inside the value, longer ones on the heap: every
// length on either side of that line, and of the copy steps within it, must come back exactly.
TEST(Value, TextsAndNumbersOfEveryLengthKeepTheirBytes)
{
    for (std::size_t length : {0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 21, 22, 23, 24, 100}) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text += static_cast<char>('a' + i % 26);
        std::string digits = length == 0 ? "0" : std::string(length, '7');
        for (const Value& original : {Value(text), Value(*Decimal::fromText(digits))}) {
            Value copy = original;
            Value moved = std::move(copy);
            if (original.isText()) {
                EXPECT_EQ(*moved.text(), text) << length;
                EXPECT_EQ(*original.text(), text) << length;
            } else {
                EXPECT_EQ(moved.number()->text(), digits) << length;
                EXPECT_EQ(original.number()->text(), digits) << length;
            }
            EXPECT_EQ(moved, original) << length;
            moved = Value(std::in_place_type<std::string>, text.data(), text.size());
            EXPECT_EQ(*moved.text(), text) << length;
        }
    }
    static_assert(sizeof(Value) == 24);
}

TEST(List, WorksAsASequence)
{
    List list;
    for (int i = 0; i < 100; ++i) {
        // At every growth the argument is an element of the list itself, which must survive.
        list.push_back(list.empty() ? Value(0) : list[list.size() - 1]);
        list.back() = i;
    }
    ASSERT_EQ(list.size(), 100u);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(list[i], Value(i));
    EXPECT_THROW(list.at(100), std::out_of_range);

    list.erase(list.begin() + 10, list.begin() + 90);
    list.erase(list.begin());
    list.insert(list.begin(), "first");
    list.insert(list.begin() + 5, "middle");
    list.insert(list.end(), "last");
    list.pop_back();
    EXPECT_EQ(list, List({"first", 1, 2, 3, 4, "middle", 5, 6, 7, 8, 9, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99}));

    list.resize(3);
    EXPECT_EQ(list, List({"first", 1, 2}));
    list.resize(5);
    EXPECT_EQ(list, List({"first", 1, 2, Value(), Value()}));
    EXPECT_EQ(List(2, Value("x")), List({"x", "x"}));

    List copy = list;
    copy[0] = "changed";
    EXPECT_EQ(list[0], Value("first"));
    List moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved.size(), 5u);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    moved.emplace_back("again");
    EXPECT_EQ(moved, List({"again"}));
}

// Parsers build an object from all of its members at once, small or large, repeated keys included:
// the result must be the dictionary that setting the members one by one gives.
TEST(Dictionary, FromMembersEqualsSettingOneByOne)
{
    for (int count : {0, 1, 5, 12, 13, 40}) {
        for (bool repeats : {false, true}) {
            std::vector<std::string> keys;
            for (int i = 0; i < count; ++i)
                keys.push_back("key" + std::to_string(repeats ? i % 4 : i));
            std::vector<DictionaryMember> members;
            Dictionary expected;
            for (int i = 0; i < count; ++i) {
                members.emplace_back(keys[i], i);
                expected.set(keys[i], i);
            }
            Dictionary built = Dictionary::fromMembers(members);
            EXPECT_EQ(built.keys(), expected.keys()) << count;
            for (const DictionaryEntry& entry : expected)
                EXPECT_EQ(*built.find(entry.key), entry.value) << count << " " << entry.key;
            EXPECT_EQ(built.find("absent"), nullptr);
            if (count > 0) {
                EXPECT_TRUE(members.front().value.isNull()); // moved out
            }
        }
    }
}

TEST(Dictionary, KeepsItsIndexThroughClearAndReuse)
{
    Dictionary d;
    d.reserve(100);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 100; ++i)
            d.set("k" + std::to_string(i), round);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(*d.find("k" + std::to_string(i)), Value(round));
        d.clear();
        EXPECT_EQ(d.find("k1"), nullptr);
    }
}

// Reading is writing nothing: threads may look up keys of one shared dictionary at the same time,
// from the first lookup on, whether the dictionary grew entry by entry, was copied or was reserved
// whole beforehand (as the JSON parser does).
TEST(Dictionary, ManyThreadsReadOneDictionaryAtOnce)
{
    constexpr int count = 5000;
    Dictionary grown;
    for (int i = 0; i < count; ++i)
        grown.set("key" + std::to_string(i), i);
    Dictionary copied = grown;
    Dictionary reserved;
    reserved.reserve(count);
    for (int i = 0; i < count; ++i)
        reserved.set("key" + std::to_string(i), i);
    const Value shared = List {std::move(grown), std::move(copied), std::move(reserved)};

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
