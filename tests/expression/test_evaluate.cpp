// Evaluation of whole expressions against one row of a real reader: (expression, row, outcome).

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <clocale>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "expressfixture.h"
#include "expression/flatfilter.h"

namespace marlow {
namespace {

using testing::TRowFixture;

// Rows are positional under these five names, so each data line starts with a City and every index
// used below counts from here: Items(0) is City. A row may stop early. The line "Paris" leaves Age
// and Note as empty texts, which is why Age="" AND Note="" passes on it while Age > 30 raises.
constexpr const char* Header = "City,Age,a,b,Note";

// Raises stands for an evaluation that throws and gives no answer. It is kept apart from Fails
// because a text that is no number raises in a comparison by default, yet only makes it false once
// lenient numbers are on.
enum TOutcome { Passes, Fails, Raises };

// Message is compared in full with the text of the exception, quotation marks included, so
// rewording an error means changing the cases too. Its default suits Passes and Fails; a Raises
// case has to give one, or it would demand an empty text.
struct TEvalCase {
  const char* Expression;
  const char* Row;  // a data line under Header
  TOutcome Outcome;
  const char* Message = "";  // for Raises
};

// Some expectations here are easy to break. Operands of "or" are not cut short: a="1" OR b > 5
// raises on b = x although a="1" already holds. Two floats 1e-13 apart satisfy "=" and also "<>",
// so the second is not the negation of the first, while a gap of 1e-9 is a difference for "=". A
// lone "%" matches nothing, not even Paris, and a "%" inside a pattern, as in "P%s", is an
// ordinary character.
const TEvalCase EvalCases[] = {
    // texts compare byte by byte, letter case included
    {"City=\"Paris\"", "Paris,45,1,2,x", Passes},
    {"City=\"paris\"", "Paris,45,1,2,x", Fails},
    {"City > \"P\"", "Paris,45,1,2,x", Passes},
    {"City < \"Pb\"", "Paris,45,1,2,x", Passes},
    {"a < b", "Paris,45,10,9,x", Passes},
    {"a < b", "Paris,45,ab,abc,x", Passes},
    {"a >= b", "Paris,45,ab,ab,x", Passes},
    {"City > \"Z\"", "\xC3\x84rhus,45,1,2,x", Passes},
    {"city=\"Paris\" and CITY=\"Paris\"", "Paris,45,1,2,x", Passes},
    {"\"City\"=\"Paris\"", "Paris,45,1,2,x", Fails},
    // fields as the splitter gives them
    {"City=\"Paris\"", "\"Paris\",45,1,2,x", Passes},
    {"City=\"Paris\"", "\"Paris,\",45,1,2,x", Passes},
    {"Age=\"\" AND Note=\"\"", "Paris", Passes},
    // a text against a number is read as a number, or the evaluation fails
    {"Age > 30", "Paris,9,1,2,x", Fails},
    {"Age > 30", "Paris,45,1,2,x", Passes},
    {"Age > 30", "Paris,n/a,1,2,x", Raises, "\"n/a\" is not a valid number"},
    {"Age > 30", "Paris,,1,2,x", Raises, "\"\" is not a valid number"},
    {"Age > 30", "Paris", Raises, "\"\" is not a valid number"},
    {"Age > 30", "Paris,+45,1,2,x", Passes},
    {"Age < 30", "Paris,-45,1,2,x", Passes},
    {"Age > 30", "Paris, 45 ,1,2,x", Passes},
    {"Age = 45", "Paris,4.5e1,1,2,x", Passes},
    {"Age = 0.5", "Paris,.5,1,2,x", Passes},
    {"Age > 30", "Paris,inf,1,2,x", Raises, "\"inf\" is not a valid number"},
    {"Age > 30", "Paris,0x1F,1,2,x", Raises, "\"0x1F\" is not a valid number"},
    {"Age > 30", "Paris,1.5.2,1,2,x", Raises, "\"1.5.2\" is not a valid number"},
    {"Age > 30", "Paris,--4,1,2,x", Raises, "\"--4\" is not a valid number"},
    {"30 < Age", "Paris,45,1,2,x", Passes},
    {"a=\"1\" AND b > 5", "Paris,45,0,x,x", Raises, "\"x\" is not a valid number"},
    {"a=\"1\" OR b > 5", "Paris,45,1,x,x", Raises, "\"x\" is not a valid number"},
    // Null
    {"City = Null", "Paris,45,1,2,x", Fails},
    {"City <> Null", "Paris,45,1,2,x", Passes},
    {"City = Null", ",45,1,2,x", Fails},
    {"City > Null", ",45,1,2,x", Passes},
    {"Null = Null", "Paris", Passes},
    {"Null", "Paris", Fails},
    // like
    {"City like \"Par%\"", "Paris,45,1,2,x", Passes},
    {"City like \"%ris\"", "Paris,45,1,2,x", Passes},
    {"City like \"%ar%\"", "Paris,45,1,2,x", Passes},
    {"City like \"Paris\"", "Paris,45,1,2,x", Passes},
    {"City like \"par%\"", "Paris,45,1,2,x", Fails},
    {"City like \"%\"", "Paris,45,1,2,x", Fails},
    {"City like \"%%\"", ",45,1,2,x", Fails},
    {"City like \"\"", ",45,1,2,x", Passes},
    {"City like \"\"", "Paris,45,1,2,x", Fails},
    {"City like \"P%s\"", "P%s,45,1,2,x", Passes},
    {"City like \"P%s\"", "Paris,45,1,2,x", Fails},
    {"City like \"%a%s\"", "Texas,45,1,2,x", Passes},
    {"City like \"%a%s\"", "Paris,45,1,2,x", Fails},
    {"City like \"Paris%\"", "Pari,45,1,2,x", Fails},
    {"City like \"%Paris\"", "aris,45,1,2,x", Fails},
    // equality: the 1e-12 rule for two floats only, and the Boolean rule
    {"1.5 = 1.5000000000001", "Paris", Passes},
    {"1.5 <> 1.5000000000001", "Paris", Passes},
    {"1.5 = 1.500000001", "Paris", Fails},
    {"(a=\"1\") = true", "Paris,45,1,2,x", Passes},
    {"(a=\"1\") = true", "Paris,45,7,2,x", Fails},
    {"(a=\"1\") = (b=\"2\")", "Paris,45,1,2,x", Passes},
    {"(a=\"1\") = (b=\"2\")", "Paris,45,1,3,x", Fails},
    {"(a=\"1\") = (b=\"2\")", "Paris,45,0,3,x", Passes},
    {"Age = true", "Paris,7,1,2,x", Passes},
    {"Age = false", "Paris,0,1,2,x", Passes},
    {"City = false", "Paris,7,1,2,x", Passes},
    {"City <> true", "Paris,7,1,2,x", Passes},
    {"\"True\" > false", "Paris", Passes},
    {"(a=\"1\") > 0", "Paris,45,1,2,x", Passes},
    // a root that is not a comparison
    {"\"x\"", "Paris", Passes},
    {"\"\"", "Paris", Fails},
    {"0", "Paris", Fails},
    {"5", "Paris", Passes},
    {"0.5", "Paris", Passes},
    {"", "Paris", Passes},
    // a bare column: a positive whole number
    {"Age", "Paris,7,1,2,x", Passes},
    {"Age", "Paris,0012,1,2,x", Passes},
    {"Age", "Paris,,1,2,x", Fails},
    {"Age", "Paris,0,1,2,x", Fails},
    {"Age", "Paris,-3,1,2,x", Fails},
    {"Age", "Paris,1.5,1,2,x", Fails},
    {"Age", "Paris,abc,1,2,x", Fails},
    {"Age", "Paris,2147483647,1,2,x", Passes},
    {"Age", "Paris,99999999999,1,2,x", Raises, "\"99999999999\" is not a valid number"},
    // and, or, not on operands that are not Boolean take their AsBoolean
    {"Age AND a", "Paris,5,1,2,x", Passes},
    {"Age AND a", "Paris,5,0,2,x", Fails},
    {"Age OR a", "Paris,abc,0,2,x", Fails},
    {"NOT Age", "Paris,0,1,2,x", Passes},
    {"NOT City", "Paris,7,1,2,x", Passes},
    {"\"x\" AND 2", "Paris", Passes},
    {"NOT \"\"", "Paris", Passes},
    {"0 OR -1", "Paris", Fails},
    {"NOT (City=\"Paris\" OR a=\"1\")", "Paris,45,1,2,x", Fails},
    // In: the left side read as a number, compared with the list's integers
    {"Age In (1,2,45)", "Paris,45,1,2,x", Passes},
    {"Age In (1,2,45)", "Paris,46,1,2,x", Fails},
    {"Age In (45)", "Paris,45,1,2,x", Passes},
    {"Age In (44)", "Paris,45,1,2,x", Fails},
    {"Age In (1,,45,)", "Paris,45,1,2,x", Passes},
    {"Age In (45)", "Paris,45.0,1,2,x", Passes},
    {"Age In (45)", "Paris,+45,1,2,x", Passes},
    {"Age In (45)", "Paris,45.5,1,2,x", Fails},
    {"Age In (1,2)", "Paris,n/a,1,2,x", Raises, "\"n/a\" is not a valid number"},
    {"Age In (1,2)", "Paris,,1,2,x", Raises, "\"\" is not a valid number"},
    {"(Age + 1) In (46)", "Paris,45,1,2,x", Passes},
    {"NOT Age In (1,2)", "Paris,45,1,2,x", Passes},
    // arithmetic is computed
    {"Age + 1 > 45", "Paris,45,1,2,x", Passes},
    {"Age + 1 > 45", "Paris,44,1,2,x", Fails},
    {"Age * 2 = 90", "Paris,45,1,2,x", Passes},
    {"Age - 50 < 0", "Paris,45,1,2,x", Passes},
    {"Age / 2 = 22.5", "Paris,45,1,2,x", Passes},
    {"7 / 2 = 3.5", "Paris", Passes},
    {"2 * 3 + 4 = 10", "Paris", Passes},
    {"2 * (3 + 4) = 14", "Paris", Passes},
    {"10 - 4 - 3 = 3", "Paris", Passes},
    {"-Age < 0", "Paris,45,1,2,x", Passes},
    {"- -Age = 45", "Paris,45,1,2,x", Passes},
    {"2147483647 + 1 > 2147483647", "Paris", Passes},
    {"Age / 0 > 1", "Paris,45,1,2,x", Raises, "Division by zero"},
    {"Age / 0.0 > 1", "Paris,45,1,2,x", Raises, "Division by zero"},
    {"Age / (a - 1) > 1", "Paris,45,1,2,x", Raises, "Division by zero"},
    {"Note + 1 > 0", "Paris,45,1,2,x", Raises, "\"x\" is not a valid number"},
    {"Age + Null = Null", "Paris,45,1,2,x", Passes},
    {"-Null = Null", "Paris", Passes},
    {"(Age + Null) > 0", "Paris,45,1,2,x", Fails},
    // What the flat form takes besides texts and whole numbers, against the tree.
    {"Age > 5000", "Paris,7487.62,1,2,x", Passes},
    {"Age < 7487.62", "Paris,7487.62,1,2,x", Fails},
    {"Age <= 7487.62", "Paris,7487.62,1,2,x", Passes},
    {"Age = 7487.62", "Paris, 7487.62 ,1,2,x", Passes},
    {"Age <> 7487.6", "Paris,7487.62,1,2,x", Passes},
    {"Age > 5000 AND a = 1", "Paris,1e4,1,2,x", Passes},
    {"Age > 5000.5", "Paris,,1,2,x", Raises, "\"\" is not a valid number"},
    {"Age >= -2.5", "Paris,-2.5,1,2,x", Passes},
    {"City like \"%ar%\" OR Age > 99", "Paris,1,1,2,x", Passes},
    {"City like \"%ar%\"", "Lyon,1,1,2,x", Fails},
    {"City like \"%\"", "Lyon,1,1,2,x", Fails},
    {"City like \"Pa%\" AND NOT (Note like \"%x\")", "Paris,1,1,2,x", Fails},
    {"City like \"P%s\"", "P%s,1,1,2,x", Passes},
    {"Age In (18,21,65)", "Paris,21,1,2,x", Passes},
    {"Age In (18,21,65)", "Paris,21.0,1,2,x", Passes},
    {"Age In (18,21,65)", "Paris,22,1,2,x", Fails},
    {"Age In (45)", "Paris,45.0,1,2,x", Passes},
    {"Age In (18,21,65)", "Paris,n/a,1,2,x", Raises, "\"n/a\" is not a valid number"},
    {"Age + 1 > 45", "Paris,45,1,2,x", Passes},
    {"Age * 2 - 1 >= 89", "Paris,45,1,2,x", Passes},
    {"100 - Age < 56", "Paris,45,1,2,x", Passes},
    {"100 / Age > 2", "Paris,45,1,2,x", Passes},
    {"100 / Age > 2", "Paris,0,1,2,x", Raises, "Division by zero"},
    {"Age / 2 = 22.5", "Paris,45,1,2,x", Passes},
    {"Age / 4 = 11", "Paris,45,1,2,x", Fails},
    {"Age + 0.1 <> 45.1", "Paris,45,1,2,x", Fails},
    {"Age + 0.2 <> 45.1", "Paris,45,1,2,x", Passes},
    // each comparison with a whole number on either side of its bound, and at the ends of the
    // numbers read
    {"Age > 44", "Paris,45,1,2,x", Passes},
    {"Age > 45", "Paris,45,1,2,x", Fails},
    {"Age >= 45", "Paris,45,1,2,x", Passes},
    {"Age >= 46", "Paris,45,1,2,x", Fails},
    {"Age < 46", "Paris,45,1,2,x", Passes},
    {"Age < 45", "Paris,45,1,2,x", Fails},
    {"Age <= 45", "Paris,45,1,2,x", Passes},
    {"Age <= 44", "Paris,45,1,2,x", Fails},
    {"Age = 45", "Paris,+45,1,2,x", Passes},
    {"Age = 44", "Paris,45,1,2,x", Fails},
    {"Age <> 45", "Paris,45,1,2,x", Fails},
    {"Age <> 44", "Paris,45,1,2,x", Passes},
    {"Age <> 0", "Paris,-0,1,2,x", Fails},
    {"Age > 2147483647", "Paris,2147483648,1,2,x", Passes},
    {"Age < 2147483647", "Paris,-999999999999999999,1,2,x", Passes},
    {"Age >= 0", "Paris,999999999999999999,1,2,x", Passes},
    {"Age <= 0", "Paris,999999999999999999,1,2,x", Fails},
    {"Age <> 7", "Paris,-999999999999999999,1,2,x", Passes},
    // "and" fails with any operand that fails, whatever the others answer and wherever it stands
    {"City=\"Lyon\" AND Age > 30", "Paris,n/a,1,2,x", Raises, "\"n/a\" is not a valid number"},
    {"Age > 30 AND City=\"Lyon\"", "Paris,n/a,1,2,x", Raises, "\"n/a\" is not a valid number"},
    {"City like \"L%\" AND a = \"1\" AND Age In (1,2)", "Paris,,1,2,x", Raises,
     "\"\" is not a valid number"},
    {"Age < 30 AND City=\"Paris\"", "Paris,45,1,2,x", Fails},
    {"City < \"A\" AND Age > 30", "Paris,45,1,2,x", Fails},
    {"City < \"Q\" AND Age > 30 AND City <> \"Lyon\" AND Note like \"%x\"", "Paris,45,1,2,x",
     Passes},
};

// Runs Test, which answers whether the row passes, and checks it against the case.
template <typename TTest>
void ExpectOutcome(const TEvalCase& Case, TTest&& Test) {
  // The test body runs inside the try, so a failure thrown while parsing lands in the same handler
  // as one thrown while evaluating. Anything not derived from Exception passes through and is
  // reported by GoogleTest itself.
  try {
    const bool Result = Test();
    EXPECT_NE(Case.Outcome, Raises) << "no failure";
    // EXPECT_NE does not stop the function, so a Raises case that wrongly returned gets here as
    // well. Without this condition it would be reported a second time, for a Result that has no
    // meaning.
    if (Case.Outcome != Raises) {
      EXPECT_EQ(Result, Case.Outcome == Passes);
    }
  } catch (const Exception& E) {
    // For a case marked Passes or Fails both checks report: the first with the text of the
    // failure, the second because Message is empty.
    EXPECT_EQ(Case.Outcome, Raises) << "failed: " << E.what();
    EXPECT_EQ(std::string(E.what()), Case.Message);
  }
}

// Each case gets its own file, reader and tree, so nothing carries over from a case that threw.
// The expression is parsed twice, once inside Passes for the tree and once more for the flat form,
// and both answers are held against the same table entry.
TEST(Evaluate, GivesTheOutcomeOfEachExpressionOnItsRow) {
  int32_t Flattened = 0;
  for (const TEvalCase& Case : EvalCases) {
    SCOPED_TRACE(std::string("expression: ") + Case.Expression + "  row: " + Case.Row);
    TRowFixture Fixture(Header, Case.Row);
    ExpectOutcome(Case, [&] { return Fixture.Passes(Case.Expression); });
    // The flat form, where the tree has one, agrees on every row, failures included.
    const TFlatFilter Flat(Fixture.Parse(Case.Expression));
    // Expressions such as a < b have no flat form, and the tree's answer is then the only one
    // checked.
    if (!Flat.Usable()) continue;
    ++Flattened;
    ExpectOutcome(Case, [&] { return Flat.Passes(); });
  }
  // Without a lower bound the test would still succeed if Usable() answered false for every case,
  // since the loop would skip each comparison with the tree.
  EXPECT_GE(Flattened, 20);  // the flat path is really taken
}

// With lenient numbers a text that should be a number and is not makes its comparison false,
// whatever the operator, and the rest of the filter goes on; what is no such reading still fails.
const TEvalCase LenientCases[] = {
    {"Age > 30", "Paris,,1,2,x", Fails},
    {"Age < 30", "Paris,,1,2,x", Fails},
    {"Age <= 30", "Paris,n/a,1,2,x", Fails},
    {"Age = 30", "Paris,,1,2,x", Fails},
    {"Age <> 30", "Paris,,1,2,x", Fails},
    {"30 < Age", "Paris,,1,2,x", Fails},
    {"Age > 30.5", "Paris,n/a,1,2,x", Fails},
    {"Age > 30", "Paris", Fails},
    {"NOT Age > 30", "Paris,,1,2,x", Passes},
    {"a=\"1\" OR b > 5", "Paris,45,1,x,x", Passes},
    {"a=\"1\" AND b > 5", "Paris,45,1,x,x", Fails},
    {"b > 5 OR Age > 30", "Paris,45,1,x,x", Passes},
    {"City=\"Paris\" AND Age > 30", "Paris,,1,2,x", Fails},
    {"City=\"Lyon\" AND Age > 30", "Paris,,1,2,x", Fails},
    {"Age + 1 > 30", "Paris,,1,2,x", Fails},
    {"Age + 1 < 30", "Paris,,1,2,x", Fails},
    {"Age In (1,2)", "Paris,,1,2,x", Fails},
    {"NOT Age In (1,2)", "Paris,n/a,1,2,x", Passes},
    {"(Age > 30) = false", "Paris,,1,2,x", Passes},
    // numbers are still numbers, texts still texts
    {"Age > 30", "Paris,45,1,2,x", Passes},
    {"Age > 30", "Paris,9,1,2,x", Fails},
    {"Age > 30", "Paris,45.5,1,2,x", Passes},
    {"Age In (45)", "Paris,45,1,2,x", Passes},
    {"City > \"P\"", "Paris,,1,2,x", Passes},
    {"Age = \"\"", "Paris,,1,2,x", Passes},
    // failures that are no text read as a number
    {"Age / 0 > 1", "Paris,45,1,2,x", Raises, "Division by zero"},
    {"Age", "Paris,99999999999,1,2,x", Raises, "\"99999999999\" is not a valid number"},
};

// A comparison that cannot read its number becomes false by itself, and the operators around it go
// on from there. On an empty Age, Age > 30 is false, so NOT Age > 30 passes, and so does (Age >
// 30) = false. Division by zero still raises, and so does a bare Age of 99999999999, since neither
// is a text that failed to be a number.
TEST(Evaluate, LenientNumbersMakeTheComparisonFalse) {
  for (const TEvalCase& Case : LenientCases) {
    SCOPED_TRACE(std::string("expression: ") + Case.Expression + "  row: " + Case.Row);
    TRowFixture Fixture(Header, Case.Row);
    Fixture.Builder.SetLenientNumbers(true);
    ExpectOutcome(Case, [&] { return Fixture.Passes(Case.Expression); });
    const TFlatFilter Flat(Fixture.Parse(Case.Expression));
    // Usable() is not asked here, so Passes() has to give the expected outcome for every entry,
    // even for a bare Age, which TheFlatFormTakesWhatPeopleWrite lists among the expressions that
    // are not usable.
    ExpectOutcome(Case, [&] { return Flat.Passes(); });
  }
}

// One tree is evaluated under three settings without being parsed again, so the setting has to be
// looked up during evaluation and not fixed when the nodes are made. Age is empty: strict
// evaluation throws although City = "Paris" holds, lenient evaluation gives false OR true, which
// is true, and strict evaluation throws again.
TEST(Evaluate, LenientNumbersHoldForTreesMadeBeforeAndCanBeTurnedOff) {
  TRowFixture Fixture(Header, "Paris,,1,2,x");
  TExpressNode* Root = Fixture.Parse("Age > 30 OR City = \"Paris\"");
  EXPECT_THROW(Root->Evaluate(), EConvertError);
  Fixture.Builder.SetLenientNumbers(true);
  Root->Evaluate();
  EXPECT_TRUE(Root->AsBoolean());
  Fixture.Builder.SetLenientNumbers(false);
  EXPECT_THROW(Root->Evaluate(), EConvertError);
}

// The two lists mark the border of the flat form. On the near side a column, or a column with
// constants added, subtracted or multiplied, is compared with a constant on either side, and
// "like", In, "and", "or" and "not" are taken too. Moving the border means moving expressions
// between the lists.
TEST(Evaluate, TheFlatFormTakesWhatPeopleWrite) {
  TRowFixture Fixture(Header, "Paris,45,1,2,x");
  for (const char* Expression :
       {"City=\"Paris\" AND Age > 30", "NOT (a <> \"1\" OR 30 >= Age)", "City < \"Q\"", "Age = 0.5",
        "City like \"P%\"", "Age In (45)", "Age + 1 > 45", "2 * (Age - 1) <= 9.5"})
    EXPECT_TRUE(TFlatFilter(Fixture.Parse(Expression)).Usable()) << Expression;
  // These have to be refused, so that a caller who asks Usable() stays with the tree: two columns
  // in one comparison, a division, a comparison with true, false or Null, a unary minus before a
  // column, and roots that compare nothing.
  for (const char* Expression : {"a < b", "Age + b > 1", "Age / 2 = 22.5", "(a=\"1\") = true",
                                 "City = Null", "Age", "\"x\"", "Age = true", "-Age > 1"})
    EXPECT_FALSE(TFlatFilter(Fixture.Parse(Expression)).Usable()) << Expression;
  EXPECT_FALSE(TFlatFilter(nullptr).Usable());
}

// The quick reading of the fields filters compare with whole numbers: an optional sign and 1 to 18
// digits, nothing else; whatever else is left to the general reading.
TEST(Evaluate, APlainIntegerIsASignAndOneToEighteenDigits) {
  // The count of digits decides, not the size of the number. 1000000000000000000 would fit in 64
  // bits but has 19 digits and is refused, because other 19-digit numbers, such as
  // 9999999999999999999, exceed the largest int64_t, 9223372036854775807. "/" and ":" are the
  // characters just before "0" and just after "9", which catches a digit test that is off by one.
  const struct {
    const char* Text;
    bool Plain;
    int64_t Value;
  } Cases[] = {
      {"0", true, 0},
      {"7", true, 7},
      {"-0", true, 0},
      {"+45", true, 45},
      {"-45", true, -45},
      {"0012", true, 12},
      {"999999999999999999", true, 999999999999999999},
      {"-999999999999999999", true, -999999999999999999},
      {"1000000000000000000", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {"--1", false, 0},
      {"+-1", false, 0},
      {"1-", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"4a", false, 0},
      {"1.5", false, 0},
      {"/", false, 0},
      {":", false, 0},
  };
  for (const auto& c : Cases) {
    // Value starts at -1, which no accepted text in the table reads as, so the second check also
    // shows that a refused text leaves the caller's variable untouched.
    int64_t Value = -1;
    EXPECT_EQ(TryPlainInteger(c.Text, Value), c.Plain) << c.Text;
    EXPECT_EQ(Value, c.Plain ? c.Value : -1) << c.Text;
  }
}

// ExpectOutcome catches the base class Exception and compares only the message, so the exact type
// that callers may catch is pinned here.
TEST(Evaluate, TheConversionErrorIsAConvertError) {
  TRowFixture Fixture(Header, "Paris,n/a,1,2,x");
  EXPECT_THROW(Fixture.Passes("Age > 30"), EConvertError);
}

// Evaluation must not store a result before all its operands have been read. The root is true for
// Age 45, is then evaluated on a row where Age is n/a, throws, and still has to answer true.
TEST(Evaluate, AFailingNodeKeepsItsValue) {
  TRowFixture Fixture(Header, "Paris,45,1,2,x");
  TExpressNode* Root = Fixture.Parse("Age > 30");
  Root->Evaluate();
  ASSERT_TRUE(Root->AsBoolean());
  TRowFixture Other(Header, "Paris,n/a,1,2,x");
  // Same tree, now reading a row whose Age is not a number: the root keeps true.
  Fixture.Reader.Columns().BindFields(Other.Reader.Row().Fields);
  EXPECT_THROW(Root->Evaluate(), EConvertError);
  EXPECT_TRUE(Root->AsBoolean());
  // The columns refer to the bound fields and do not copy them. Other is declared after Fixture
  // and is therefore destroyed first, so the binding goes back to Fixture's own row before Other's
  // fields disappear.
  Fixture.Reader.Columns().BindFields(Fixture.Reader.Row().Fields);
}

// Integers stay integers within 32 bits: 2147483647 + 1 turns into a Float, and so does
// -2147483647 - 2, which is one below -2147483648. Division gives a Float even for 6 / 3, and Age
// + 1 does too, because a column's text is read as a Float. Null on either side of the work
// carries through, as Age + Null shows.
TEST(Evaluate, IntegerArithmeticStaysIntegerWhileItFits) {
  struct {
    const char* Expression;
    TValueKind Kind;
    std::string Text;
  } const Cases[] = {
      {"2 + 3", TValueKind::Integer, "5"},
      {"2 * -3", TValueKind::Integer, "-6"},
      {"2147483647 + 1", TValueKind::Float, "2147483648"},
      {"-2147483647 - 2", TValueKind::Float, "-2147483649"},
      {"65536 * 65536", TValueKind::Float, "4294967296"},
      {"6 / 3", TValueKind::Float, "2"},
      {"1 / 4", TValueKind::Float, "0.25"},
      {"0.1 + 0.2", TValueKind::Float, "0.30000000000000004"},
      {"1.5 * 2", TValueKind::Float, "3"},
      {"-1.5", TValueKind::Float, "-1.5"},
      {"Age + 1", TValueKind::Float, "46"},
      {"Age + Null", TValueKind::Null, ""},
  };
  TRowFixture Fixture(Header, "Paris,45,1,2,x");
  for (const auto& Case : Cases) {
    TExpressNode* Root = Fixture.Parse(Case.Expression);
    Root->Evaluate();
    // The kind is checked apart from the text because the text does not show it: the Float from 6
    // / 3 prints as "2", just as an Integer would.
    EXPECT_EQ(Root->Value().Kind(), Case.Kind) << Case.Expression;
    EXPECT_EQ(Root->AsString(), Case.Text) << Case.Expression;
  }
}

TEST(Evaluate, ColumnTextRefersToTheBufferAndFieldTextCopiesIt) {
  TRowFixture Fixture(Header, "Paris,45,1,2,x");
  // The variable is made through the builder, without a parser, to reach FieldText, which the
  // general node type does not offer here. It is empty until the first Evaluate has fetched the
  // field.
  auto* Var = dynamic_cast<TCsvColumnVar*>(Fixture.Builder.CreateVar("City"));
  ASSERT_NE(Var, nullptr);
  EXPECT_EQ(Var->FieldText(), "");
  Var->Evaluate();
  EXPECT_EQ(Var->FieldText(), "Paris");
  EXPECT_EQ(Var->AsString(), "Paris");
  const TRowIndex& Line = Fixture.Reader.RowIndex()[0];
  const char* Text = Var->Value().Text().data();
  // The text counts as uncopied when its first byte lies between the start of the data line,
  // included, and its end, excluded. Entry 0 of the row index is therefore the first data line and
  // not the header.
  EXPECT_TRUE(Text >= Line.LineStart && Text < Line.LineEnd)
      << "the value was copied out of the buffer";
}

// Everything but plain digits gives -1, including "-3", which is not returned as -3. A bare column
// passes only when it is a positive whole number, so -1 makes such rows fail without an exception.
TEST(Evaluate, ColumnAsInt64ReadsDigitsOnly) {
  const std::pair<const char*, int64_t> Cases[] = {{"7", 7},   {"0012", 12}, {"", -1},
                                                   {"-3", -1}, {"1.5", -1},  {"abc", -1}};
  for (const auto& [Field, Expected] : Cases) {
    TRowFixture Fixture(Header, std::string("Paris,") + Field + ",1,2,x");
    TExpressNode* Var = Fixture.Parse("Age");
    Var->Evaluate();
    EXPECT_EQ(Var->AsInt64(), Expected) << Field;
  }
}

TEST(Evaluate, RenamedColumnsAreFoundByTheirNewName) {
  TRowFixture Fixture(Header, "Paris,45,1,2,x");
  // The new name has to be in place before parsing, because names are looked up then: the old name
  // already throws from Parse, before anything is evaluated.
  ASSERT_TRUE(Fixture.Reader.Columns().Items(0).Rename("Town"));
  EXPECT_TRUE(Fixture.Passes("Town=\"Paris\""));
  try {
    Fixture.Parse("City=\"Paris\"");
    ADD_FAILURE() << "the old name still finds the column";
  } catch (const ExpressException& E) {
    EXPECT_STREQ(E.what(), "Express KeyWord Error:City");
  }
}

TEST(Evaluate, ColumnsCompareTheStoredBytesEvenWhenConverted) {
  // "Café" in Latin-1: the grid would show it as UTF-8, the filter sees the file's bytes.
  TRowFixture Fixture(Header, "Caf\xE9,45,1,2,x");
  TColumnItem& City = Fixture.Reader.Columns().Items(0);
  City.SetSouceCodePage(cp_Western_Windows_Latin1);
  City.SetDesCodePage(cp_UTF8);
  // Conversion is switched on so that the reader would show different bytes from those in the
  // file: E9 becomes C3 A9. The filter has to match the first form and refuse the second.
  City.SetEnableCodeConvert(true);
  EXPECT_TRUE(Fixture.Passes("City=\"Caf\xE9\""));
  EXPECT_FALSE(Fixture.Passes("City=\"Caf\xC3\xA9\""));
}

// Sets LC_NUMERIC for one scope and puts the previous setting back.
class TNumericLocale {
 public:
  // Called with a null name, setlocale only reports the current setting. The text it returns may
  // be overwritten by the next call, so it is copied into FPrevious before the body changes the
  // locale.
  explicit TNumericLocale(const char* Name) : FPrevious(std::setlocale(LC_NUMERIC, nullptr)) {
    // For a locale that is not installed setlocale returns null and changes nothing. Active()
    // tells the test so, and it can skip instead of failing.
    FActive = std::setlocale(LC_NUMERIC, Name) != nullptr;
  }
  ~TNumericLocale() { std::setlocale(LC_NUMERIC, FPrevious.c_str()); }
  bool Active() const { return FActive; }

 private:
  std::string FPrevious;
  bool FActive = false;
};

// The German locale is in force only while the fixture and the tree are made, and evaluation
// happens after it has been put back. "1.500" has to read as 1500, the dot being a thousands
// separator, and "1,5" as 1.5. Fields with a decimal comma stand in quotation marks because the
// comma also separates fields.
TEST(NumberFormat, FieldsAreReadInTheLocaleReadWhenTheBuilderWasMade) {
  const struct {
    const char* Expression;
    const char* Row;
    TOutcome Outcome;
  } Cases[] = {
      {"a = 1.5", "Paris,45,\"1,5\",2,x", Passes},
      {"a > 1.4 AND a < 1.6", "Paris,45,\"1,5\",2,x", Passes},
      {"a = 1234.5", "Paris,45,\"1.234,5\",2,x", Passes},
      {"a = 1500", "Paris,45,1.500,2,x", Passes},
      {"a > 5000", "Paris,45,6.219,2,x", Passes},
      {"a = -0.25", "Paris,45,\"-0,25\",2,x", Passes},
      {"a In (3)", "Paris,45,\"3,0\",2,x", Passes},
      {"a + 1 = 2.5", "Paris,45,\"1,5\",2,x", Passes},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string("expression: ") + Case.Expression + "  row: " + Case.Row);
    std::unique_ptr<TRowFixture> Fixture;
    TExpressNode* Root = nullptr;
    {
      TNumericLocale German("de_DE.UTF-8");
      if (!German.Active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed (locales-all)";
      // The fixture holds the builder, and the builder takes its separators when it is made, so
      // this has to happen before German goes out of scope. The pointer is declared outside the
      // block to keep the builder and the tree alive for the evaluation below.
      Fixture = std::make_unique<TRowFixture>(Header, Case.Row);
      Root = Fixture->Parse(Case.Expression);
    }
    // Back in the C locale: the tree keeps the separators it was built with.
    Root->Evaluate();
    EXPECT_EQ(Root->AsBoolean(), Case.Outcome == Passes);
  }
  // Numbers written in an expression do not follow the locale: under German settings "1.5" is
  // still the Float 1.5, although the same text in a field would be refused.
  TNumericLocale German("de_DE.UTF-8");
  TRowFixture Fixture(Header, "Paris,45,1,2,x");
  const TExpressNode* Root = Fixture.Parse("a = 1.5");
  ASSERT_EQ(Root->Child(1)->Value().Kind(), TValueKind::Float);
  EXPECT_EQ(Root->Child(1)->Value().Float(), 1.5);
}

// The separators given directly, so that no locale needs to be installed.
TEST(NumberFormat, AThousandsSeparatorCountsOnlyBetweenGroupsOfThreeBeforeTheDecimal) {
  // The decimal separator comes first, the thousands separator second.
  const TNumberFormat German{",", "."};
  const TNumberFormat English{".", ","};
  // A misplaced separator refuses the whole text and is never just dropped. In German "1.5" is
  // neither 15 nor 1.5, because one digit follows the dot where three are needed, and "1234.567"
  // fails because four digits stand before the first separator. After the decimal separator no
  // grouping is allowed, hence "1.234,567.8" is refused.
  const struct {
    const TNumberFormat* Format;
    const char* Text;
    bool IsNumber;
    double Value;
  } Cases[] = {
      {&German, "6.219,26", true, 6219.26},
      {&German, "1.234.567", true, 1234567},
      {&German, "-1.234,5", true, -1234.5},
      {&German, " 12.345 ", true, 12345},
      {&German, "999,5", true, 999.5},
      {&German, "1.234e3", true, 1234e3},
      {&German, "6219.26", false, 0},
      {&German, "1.5", false, 0},
      {&German, "1.23", false, 0},
      {&German, "1.2345", false, 0},
      {&German, "1234.567", false, 0},
      {&German, "12.34.567", false, 0},
      {&German, ".123", false, 0},
      {&German, "1..234", false, 0},
      {&German, "1.234.", false, 0},
      {&German, "1.234,567.8", false, 0},
      {&German, "1,234.567", false, 0},
      {&English, "1,234.5", true, 1234.5},
      {&English, "12,345,678", true, 12345678},
      {&English, "1,5", false, 0},
      {&English, "12,34.5", false, 0},
      {&English, "1.5,000", false, 0},
  };
  for (const auto& Case : Cases) {
    double Value = 0;
    const bool IsNumber = TryTextToFloat(Case.Text, *Case.Format, Value);
    EXPECT_EQ(IsNumber, Case.IsNumber) << Case.Text << " read as " << Value;
    if (Case.IsNumber && IsNumber) {
      EXPECT_DOUBLE_EQ(Value, Case.Value) << Case.Text;
    }
  }
}

// Decimals of every length around the 15 digits a double holds exactly, signed, padded and with
// the dot's neighbours missing, read to the same bits as from_chars reads them.
TEST(NumberFormat, DecimalsReadToTheBitsOfTheirNearestDouble) {
  const TNumberFormat English{".", ","};
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937_64 Random(11);
  // The fixed texts cover what the generator cannot make. Without its dot 9007199254740.993 is
  // 9007199254740993, which is 2 to the power 53 plus 1, the first whole number a double cannot
  // hold, so reading the digits as a double and then dividing would round twice.
  std::vector<std::string> Texts = {"0.1",
                                    "0.3",
                                    "-0.0",
                                    "3850.15",
                                    "1.",
                                    ".5",
                                    "00012.3400",
                                    "999999999999.999",
                                    "1e3.5",
                                    " 12.5 ",
                                    "+7.25",
                                    "9007199254740.993",
                                    "0.000000000000001",
                                    "1234567890123.45678"};
  // Each text is a number of up to 12 digits, cut to a random length, with a dot put after at
  // least one digit. For example 482913 may be cut to 4829 and become 48.29. If the dot lands at
  // the end, one digit is added, so the longest have 13 digits.
  for (int i = 0; i < 20000; ++i) {
    std::string Text = std::to_string(Random() % 1000000000000ULL);
    Text = Text.substr(0, 1 + Random() % Text.size());
    Text.insert(1 + Random() % Text.size(), ".");
    if (Text.back() == '.') Text += std::to_string(Random() % 10);
    if (Random() % 4 == 0) Text = "-" + Text;
    Texts.push_back(Text);
  }
  for (const std::string& Text : Texts) {
    std::string C;
    for (char c : Text)
      if (c != ' ' && c != '+') C += c;
    double Want = 0;
    // from_chars accepts neither spaces nor a plus sign, so C is the text without them. The minus
    // is skipped here and applied to the result afterwards, which turns 0.0 into -0.0 for "-0.0".
    const char* const Begin = C.data() + (C.front() == '-' ? 1 : 0);
    const auto [End, Error] = std::from_chars(Begin, C.data() + C.size(), Want);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // has to be checked as well: for "1e3.5" it stops before the second part, and the text counts
    // as no number.
    const bool Valid =
        Error == std::errc() && End == C.data() + C.size() && C.find('e') == std::string::npos;
    if (C.front() == '-') Want = -Want;
    double Value = 0;
    ASSERT_EQ(TryTextToFloat(Text, English, Value), Valid) << Text;
    if (Valid) {
      // Comparing bits is stricter than comparing doubles, where 0.0 equals -0.0, and it allows no
      // difference in the last place.
      ASSERT_EQ(std::bit_cast<uint64_t>(Value), std::bit_cast<uint64_t>(Want)) << Text;
    }
  }
}

TEST(NumberFormat, TheMessageQuotesAHugeFieldByItsFirstBytes) {
  // 99 bytes, then a two-byte letter across the cut: it is left out whole.
  const std::string Field = std::string(99, 'x') + "\xC3\xA9" + std::string(5000, 'y');
  try {
    TextToFloat(Field, TNumberFormat());
    ADD_FAILURE() << "the field was read as a number";
  } catch (const EConvertError& E) {
    EXPECT_EQ(std::string(E.what()), "\"" + std::string(99, 'x') + "...\" is not a valid number");
  }
  // Exactly 100 bytes is the longest field quoted whole, without dots at the end. The field above
  // is longer, and its cut at 100 would fall between the two bytes C3 and A9, so only 99 bytes are
  // kept.
  const std::string Exact(100, 'z');
  try {
    TextToFloat(Exact, TNumberFormat());
    ADD_FAILURE() << "the field was read as a number";
  } catch (const EConvertError& E) {
    EXPECT_EQ(std::string(E.what()), "\"" + Exact + "\" is not a valid number");
  }
}

TEST(NumberFormat, TheCLocaleRefusesADecimalComma) {
  // The locale is set explicitly, and before the fixture is made, so that the separators the
  // builder takes do not depend on the setting the process happens to have. In the C locale the
  // comma is neither a decimal nor a thousands separator.
  TNumericLocale C("C");
  TRowFixture Fixture(Header, "Paris,45,\"1,5\",2,x");
  try {
    Fixture.Passes("a = 1.5");
    ADD_FAILURE() << "1,5 was read as a number";
  } catch (const EConvertError& E) {
    EXPECT_STREQ(E.what(), "\"1,5\" is not a valid number");
  }
}

}  // namespace
}  // namespace marlow
