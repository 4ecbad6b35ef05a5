/*
 * Checks the three states of a Result: holding a value, holding an error, and empty, which is what
 * a move leaves behind. The tests follow failures through status codes, Error objects and
 * exceptions in both directions, and confirm that access to the wrong side throws and leaves the
 * Result unchanged. Lifetimes are checked through Tracked, whose static counter the fixture zeroes
 * before each test and expects back at zero afterwards.
 */
#include "xq/types/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using xq::Error;
using xq::Result;
using xq::StatusCode;
using xq::StatusCodeException;

// Counts live instances so that a leaked or twice-destroyed member shows up as a wrong count
// (and under the sanitizers as a report).
struct Tracked {
    static inline int live = 0;
    std::unique_ptr<int> payload;
    explicit Tracked(int v) : payload(std::make_unique<int>(v)) { ++live; }
    // A moved-from instance still counts until it is destroyed, so a Result that empties its
    // source without destroying the member would leave the count too high.
    Tracked(Tracked&& other) noexcept : payload(std::move(other.payload)) { ++live; }
    // Dereferences the source's payload, so a moved-from Tracked must not be copied.
    Tracked(Tracked const& other) : payload(std::make_unique<int>(*other.payload)) { ++live; }
    ~Tracked() { --live; }
};

class ResultTest : public testing::Test {
protected:
    void SetUp() override { Tracked::live = 0; }
    // Runs after the test body has returned and its locals are destroyed, so a nonzero count means
    // a leak or a double destruction.
    void TearDown() override { EXPECT_EQ(Tracked::live, 0); }
};

// Runs `body`, expecting a StatusCodeException with `code` and `message`.
template <typename F>
void expectThrows(F&& body, UA_StatusCode code, std::string const& message) {
    try {
        body();
        ADD_FAILURE() << "no exception";
    } catch (StatusCodeException const& e) {
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(e.message(), message);
    }
}

TEST_F(ResultTest, StatusCodeConstructorRefusesGoodCodesOnly) {
    // The top two bits of a status code give its severity, and 00 is Good. 0x00A60000 is nonzero
    // yet Good, so a mere comparison with zero would wrongly let it through.
    for (UA_StatusCode good : {0x00000000u, 0x00A60000u}) {
        expectThrows([&] { Result<int> r(StatusCode{good}); }, 0x80AB0000u,
                     "Result error requires a non-Good status code");
        expectThrows([&] { Result<void> r(StatusCode{good}); }, 0x80AB0000u,
                     "Result error requires a non-Good status code");
    }
    // 0x40000000 has severity 01, Uncertain, and still counts as an error. 0x80AB0400 has low bits
    // set as well, and code() must return them untouched.
    for (UA_StatusCode failure : {0x40000000u, 0x80AB0400u}) {
        Result<Tracked> r(StatusCode{failure});
        ASSERT_TRUE(r.hasError());
        EXPECT_FALSE(r.hasValue());
        EXPECT_EQ(r.error().code(), failure);
        EXPECT_TRUE(r.error().message().empty() && r.error().operation().empty() && r.error().target().empty());
    }
    // A named code takes the status-code path, never the value path of an integer Result.
    Result<unsigned int> named(StatusCode::Code::BadTimeout);
    EXPECT_TRUE(named.hasError());
}

TEST_F(ResultTest, AnErrorObjectIsTakenAsItIsEvenWithAGoodCode) {
    // The Good check applies to the status-code constructor only, so an error side can carry code
    // 0. Callers must ask hasError() and not judge by the code.
    Result<int> r(Error(0u, "m", "op", "t"));
    ASSERT_TRUE(r.hasError());
    EXPECT_EQ(r.error().code(), 0u);
}

TEST_F(ResultTest, UnwrappingACodeOnlyResultThrowsThatCodeWithEmptyTexts) {
    Result<int> r(StatusCode::Code::BadRequestCancelledByClient);
    try {
        (void)std::move(r).value();
        FAIL() << "no exception";
    } catch (StatusCodeException const& e) {
        EXPECT_EQ(e.code(), 0x802C0000u);
        EXPECT_TRUE(e.message().empty() && e.operation().empty() && e.target().empty());
        // With message, operation and target all empty, the text falls back to the class name and
        // the name of the code.
        EXPECT_STREQ(e.what(), "xq::StatusCodeException: BadRequestCancelledByClient");
    }
    EXPECT_TRUE(r.hasError()) << "a failed access leaves the Result unchanged";
}

TEST_F(ResultTest, ExceptionToResultToExceptionKeepsAllFourItems) {
    StatusCodeException caught(Error(0x80340000u, "Write failed", "Write", "ns=1;i=42"));
    (void)caught.what();  // the cached text is not part of the failure
    Result<void> r(caught);
    ASSERT_TRUE(r.hasError());
    EXPECT_EQ(r.error().code(), 0x80340000u);
    EXPECT_EQ(r.error().message(), "Write failed");
    EXPECT_EQ(r.error().operation(), "Write");
    EXPECT_EQ(r.error().target(), "ns=1;i=42");

    // The unary plus turns each lambda into a plain function pointer, giving both the same type so
    // that the loop can iterate over one initializer list.
    for (auto unwrap :
         {+[](Result<void>& x) { x.requireValue(); }, +[](Result<void>& x) { Result<void>::throwError(x.error()); }}) {
        try {
            unwrap(r);
            FAIL() << "no exception";
        } catch (StatusCodeException const& e) {
            EXPECT_EQ(e.operation(), "Write");
            EXPECT_EQ(e.target(), "ns=1;i=42");
            EXPECT_STREQ(e.what(), "Write [ns=1;i=42]: Write failed: BadNodeIdUnknown");
        }
    }
}

TEST_F(ResultTest, WrongSideAccessThrowsBadInvalidStateAndChangesNothing) {
    Result<Tracked> value(Tracked(7));
    // The two sides fail differently: error() on a value reports BadInvalidState, while value() on
    // an error throws the held error itself, here BadTimeout with an empty message.
    expectThrows([&] { (void)value.error(); }, 0x80AF0000u, "Result has no error");
    ASSERT_TRUE(value.hasValue());
    EXPECT_EQ(*value.value().payload, 7);

    Result<Tracked> error(StatusCode::Code::BadTimeout);
    expectThrows([&] { (void)error.value(); }, 0x800A0000u, "");
    expectThrows([&] { error.requireValue(); }, 0x800A0000u, "");
    EXPECT_TRUE(error.hasError());
}

TEST_F(ResultTest, MovedFromResultIsEmptyAndReportsBothSidesMissing) {
    Result<Tracked> source(Tracked(5));
    Result<Tracked> destination(std::move(source));
    // The move briefly makes a second instance; the count is back at one only because the source
    // destroys its own member at once and does not wait for its destructor.
    EXPECT_EQ(Tracked::live, 1);
    EXPECT_EQ(*destination.value().payload, 5);

    EXPECT_FALSE(source.hasValue());
    EXPECT_FALSE(source.hasError());
    expectThrows([&] { (void)source.value(); }, 0x80AF0000u, "Result has no value");
    expectThrows([&] { source.requireValue(); }, 0x80AF0000u, "Result has no value");
    expectThrows([&] { (void)source.error(); }, 0x80AF0000u, "Result has no error");

    // A default Result<void> means success. Moving from it must still leave it empty, although
    // there is no value to carry over.
    Result<void> done;
    Result<void> taken(std::move(done));
    EXPECT_TRUE(taken.hasValue());
    expectThrows([&] { done.requireValue(); }, 0x80AF0000u, "Result has no value");
}

TEST_F(ResultTest, MoveAssignmentReplacesTheTargetAndEmptiesTheSource) {
    Result<Tracked> target(Tracked(1));
    Result<Tracked> source(Error(0x80340000u, "m", "op", "t"));
    target = std::move(source);
    EXPECT_EQ(Tracked::live, 0) << "the old value is destroyed";
    ASSERT_TRUE(target.hasError());
    EXPECT_EQ(target.error().target(), "t");
    EXPECT_FALSE(source.hasValue() || source.hasError());

    // Back the other way, and into an empty Result.
    Result<Tracked> valued(Tracked(2));
    // At this point target holds the error and source is empty. The value 2 first replaces that
    // error and then moves on into source, so one instance remains and target is empty again.
    target = std::move(valued);
    source = std::move(target);
    EXPECT_EQ(Tracked::live, 1);
    EXPECT_EQ(*source.value().payload, 2);

    // Moving a Result into itself leaves it empty, with its member destroyed once.
    Result<Tracked>& alias = source;
    // Both names refer to the same object, so this is a self-move.
    source = std::move(alias);
    EXPECT_FALSE(source.hasValue() || source.hasError());
    EXPECT_EQ(Tracked::live, 0);
}

TEST_F(ResultTest, ValueOfAnRvalueMovesTheValueOut) {
    // unique_ptr cannot be copied, so this compiles only if value() on an rvalue hands the value
    // out by move.
    Result<std::unique_ptr<int>> r(std::make_unique<int>(3));
    std::unique_ptr<int> out = std::move(r).value();
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, 3);

    Result<std::vector<std::string>> texts(std::vector<std::string>{"a", "b"});
    std::vector<std::string> taken = std::move(texts).value();
    EXPECT_EQ(taken.size(), 2u);
}

TEST_F(ResultTest, CopiesAreDeepAndIndependent) {
    Result<Tracked> original(Tracked(9));
    Result<Tracked> copy(original);
    EXPECT_EQ(Tracked::live, 2);
    EXPECT_NE(original.value().payload.get(), copy.value().payload.get());

    Result<Tracked> error(Error(0x80340000u, "m", "", ""));
    // Assigning an error over a value destroys the copy's instance, taking the count from two to
    // one, and the original keeps its own.
    copy = error;
    EXPECT_EQ(Tracked::live, 1);
    EXPECT_EQ(copy.error().message(), "m");
    EXPECT_EQ(error.error().message(), "m");
}

TEST_F(ResultTest, VoidResultUnwrapReturnsOnSuccessAndThrowsTheHeldError) {
    Result<void> ok;
    EXPECT_TRUE(ok.hasValue());
    EXPECT_NO_THROW(ok.requireValue());
    // Success has no error side, so asking for it is misuse and throws, just as with a non-void
    // Result.
    expectThrows([&] { (void)ok.error(); }, 0x80AF0000u, "Result has no error");

    Result<void> failed(Error(0x80AB0000u, "Write failed", "Write", ""));
    expectThrows([&] { failed.requireValue(); }, 0x80AB0000u, "Write failed");
}

// An error type that is itself an exception, as the event filter's is: the unwrap throws it
// unchanged, so a catch by its own type still sees it.
struct FilterException : StatusCodeException {
    FilterException(StatusCode code, std::string message) : StatusCodeException(code, std::move(message)) {}
    // Absent from the base class, so it can be read in the handler only if the derived object
    // itself was thrown and not a sliced StatusCodeException.
    int clauses = 2;
};

TEST_F(ResultTest, ExceptionErrorTypesAreHeldAndThrownAsThemselves) {
    // A bare code is enough to build the custom error type, just as it is for Error.
    Result<int, FilterException> fromCode(StatusCode::Code::BadFilterNotAllowed);
    EXPECT_EQ(fromCode.error().code(), UA_STATUSCODE_BADFILTERNOTALLOWED);

    Result<int, FilterException> r(FilterException(0x80AB0000u, "filter"));
    // Only FilterException is caught; if the unwrap threw the plain base type, it would pass this
    // handler and fail the test.
    try {
        (void)r.value();
        FAIL() << "no exception";
    } catch (FilterException const& e) {
        EXPECT_EQ(e.clauses, 2);
        EXPECT_EQ(e.message(), "filter");
    }
}

}  // namespace
