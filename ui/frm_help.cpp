/*
 * Shows one fixed HTML text in a window of its own, closed by its button or by Escape. The
 * constructor turns the constant into the text control's document once, and PlainText reads that
 * document back rather than the constant, so it returns what the reader sees.
 */
#include "ui/frm_help.h"

#include <QKeyEvent>

#include "ui_frm_help.h"

namespace marlow {

namespace {

// The raw string ends at the first closing bracket directly followed by a double quote, so the
// text can hold quotes and line breaks as they are but not that pair. It is parsed as HTML: the
// comparison signs in the examples have to stay written as entities, and a line break inside a
// paragraph shows as a blank.
const char* const HelpText = R"(<h2>Marlow CSV</h2>
<p>Open a comma-separated <tt>.csv</tt> or a tab-separated <tt>.txt</tt> or <tt>.tsv</tt> file with
<b>Open file</b>, from the command line, or by dropping it onto the window. The file is read one
page of 16 MB at a time; move between pages with the buttons and the page selector under the grid.
<b>Load Header</b> says whether the first line of the next file opened names the columns.</p>

<h3>Filters</h3>
<p><b>Filter</b> composes an expression; <b>filter enable</b> switches it on and off. Only the rows
of each page for which the expression is true are shown, and <b>Export file</b> writes only those
rows of the whole file.</p>
<table border="1" cellpadding="4" cellspacing="0">
<tr><th>Write</th><th>Meaning</th></tr>
<tr><td><tt>City="Paris"</tt></td><td>the column City holds exactly Paris</td></tr>
<tr><td><tt>City &lt;&gt; "Paris"</tt></td><td>anything else</td></tr>
<tr><td><tt>Name like "%son%"</tt></td><td>Name contains son</td></tr>
<tr><td><tt>Name like "Jo%"</tt></td><td>Name begins with Jo</td></tr>
<tr><td><tt>Name like "%son"</tt></td><td>Name ends with son</td></tr>
<tr><td><tt>City &gt; "M"</tt></td><td>texts compare byte by byte, so <tt>"10"</tt> comes
before <tt>"9"</tt>; also <tt>&lt;</tt>, <tt>&gt;=</tt> and <tt>&lt;=</tt></td></tr>
<tr><td><tt>Age &gt;= 30</tt></td><td>a number without quotes compares numerically; a row whose
Age is empty or not a number stops the filter with an error</td></tr>
<tr><td><tt>City = Null</tt></td><td>never true; <tt>City &lt;&gt; Null</tt> is always true</td></tr>
<tr><td><tt>City="Paris" AND NOT (Age &lt; 30)</tt></td><td>conditions joined with AND, OR and
NOT, grouped with brackets</td></tr>
</table>
<p>Column names are matched without regard to the case of the letters a to z. A column whose name
holds a blank or a character such as <tt>-</tt>, or begins with a digit, cannot be named in an
expression: rename it first with <b>Define Header</b>. Text values go between double quotes and
cannot contain one; <tt>%</tt> is the only wildcard of <tt>like</tt>, which compares letter case
exactly. AND and OR bind equally and group from left to right, so use brackets when you mix them.
An empty expression lets every row through.</p>

<h3>Shortcuts and commands</h3>
<table border="1" cellpadding="4" cellspacing="0">
<tr><td><b>Ctrl+C</b> in the grid</td><td>over rows selected by their numbers, Copy Select: the
selected rows, every column, tab-separated, each row ended by CR LF; over cells, Copy Cell: one
cell's text, or the block of cells selected, tab-separated</td></tr>
<tr><td>Right click in the grid</td><td>Copy Select and Copy Header (the column names)</td></tr>
<tr><td><b>Enter</b> or a double click on a cell</td><td>the cell viewer: the cell's whole text,
wrapped, with its own find, copy and hexadecimal bytes</td></tr>
<tr><td>Enter in the page selector</td><td>go to that page</td></tr>
<tr><td>Double click on a column's border</td><td>fit the column to the page's texts</td></tr>
<tr><td>View ▸ Freeze columns up to this one</td><td>keep the columns up to the current one in
place while the others scroll</td></tr>
<tr><td>Split File</td><td>export into numbered part files (<tt>name_Part1.csv</tt>, ...) of about
the chosen size in KB, MB or GB each</td></tr>
</table>)";

}  // namespace

TfrmHelp::TfrmHelp(QWidget* Parent) : QWidget(Parent), FUi(std::make_unique<Ui::TfrmHelp>()) {
  FUi->setupUi(this);
  // A QWidget with a parent is otherwise drawn inside it; with this flag it becomes a top-level
  // window that the parent still owns.
  setWindowFlag(Qt::Window);
  // The arrow in the row on freezing columns lies outside ASCII, so the bytes are decoded as
  // UTF-8.
  FUi->txtHelp->setHtml(QString::fromUtf8(HelpText));
  connect(FUi->btnClose, &QPushButton::clicked, this, &QWidget::close);
}

// A key arrives here only when the focused child has not accepted it. Escape with Shift, Ctrl or
// Alt held goes on to the base class.
void TfrmHelp::keyPressEvent(QKeyEvent* Event) {
  // A window, not a dialog, so Escape means nothing to it unless told.
  if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(Event);
}

// Defined here because deleting FUi needs the complete Ui::TfrmHelp, which the header only
// declares.
TfrmHelp::~TfrmHelp() = default;

// Tags are gone and entities decoded in the result, so the second example reads City <> "Paris".
QString TfrmHelp::PlainText() const {
  return FUi->txtHelp->toPlainText();
}

}  // namespace marlow
