// The CSV reader and writer: quoting only when needed, CR LF, the byte-order mark, the
// formula guard, multi-line fields, and reading that stops at malformed input.

#include <QRandomGenerator>
#include <QtTest>

#include "records/csv.h"

using namespace korvane;

using Rows = QList<QStringList>;
// QTest::addColumn and QFETCH carry table values through the meta-type system, so Rows is declared
// there to serve as a column type in reading and malformed_input.
Q_DECLARE_METATYPE(Rows)

class TestCsv : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs a slot whose name ends in _data first, then calls the slot without that ending
    // once for each table row.
    void field_encoding_data();
    void field_encoding();
    void whole_file_bytes();
    void round_trip_of_awkward_text();
    void long_files_with_mixed_line_ends();
    void reading_data();
    void reading();
    void mark_is_a_mark_only_at_the_start_of_a_file();
    void malformed_input_data();
    void malformed_input();
    void copied_bytes_equal_encoded_text();
    void utf8_validation_data();
    void utf8_validation();
};

void TestCsv::field_encoding_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("plain") << "abc" << QByteArray("abc");
    // An empty text adds no bytes at all, so it gets no quotes; reading it back depends on the
    // lenient lookup at the end of field_encoding.
    QTest::newRow("empty") << "" << QByteArray("");
    QTest::newRow("comma") << "a,b" << QByteArray("\"a,b\"");
    QTest::newRow("quote doubled") << "a\"b" << QByteArray("\"a\"\"b\"");
    QTest::newRow("line feed") << "a\nb" << QByteArray("\"a\nb\"");
    QTest::newRow("carriage return") << "a\rb" << QByteArray("\"a\rb\"");
    QTest::newRow("blanks need no quotes") << " a b " << QByteArray(" a b ");
    QTest::newRow("UTF-8") << QStringLiteral("内部编号") << QStringLiteral("内部编号").toUtf8();
    QTest::newRow("MAC") << "02:4B:01:00:00:01" << QByteArray("02:4B:01:00:00:01");
    QTest::newRow("formula =") << "=1+1" << QByteArray("'=1+1");
    QTest::newRow("formula +") << "+1" << QByteArray("'+1");
    QTest::newRow("formula -") << "-5" << QByteArray("'-5");
    QTest::newRow("formula @") << "@SUM(A1)" << QByteArray("'@SUM(A1)");
    QTest::newRow("formula tab") << "\tx" << QByteArray("'\tx");
    // The guard's apostrophe goes in before quoting is decided, so it lands inside the quotes: CR
    // x becomes ' CR x, and the CR then calls for quotes around all three characters.
    QTest::newRow("formula CR, quoted") << "\rx" << QByteArray("\"'\rx\"");
    QTest::newRow("formula with comma") << "=a,b" << QByteArray("\"'=a,b\"");
    // A text that already looks guarded gets one more apostrophe, because the reader takes one
    // away. Without it '=x would come back as =x.
    QTest::newRow("already an apostrophe and a trigger") << "'=x" << QByteArray("''=x");
    QTest::newRow("apostrophe alone is left") << "'abc" << QByteArray("'abc");
    QTest::newRow("trigger inside is harmless") << "a=b-c" << QByteArray("a=b-c");
}

void TestCsv::field_encoding() {
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);
    QByteArray out;
    csv_append_field(out, text);
    QCOMPARE(out, encoded);

    // And it reads back as the same text.
    const CsvTable table = csv_read(out + "\r\n");
    QVERIFY(table.complete);
    QCOMPARE(table.rows.size(), 1);
    // The empty text makes this file a blank line, which reads as a row with no fields. value(0)
    // gives an empty string there, where at(0) would be out of range.
    QCOMPARE(table.rows.at(0).value(0), text);
}

void TestCsv::whole_file_bytes() {
    const QByteArray bytes = csv_write({"a", "b c"}, {{"1", "x,y"}, {"", ""}});
    // The literal is split after the mark because a hex escape takes in as many hex digits as
    // follow; joined up, the "a" of the header would become part of \xBF. The row of two empty
    // fields comes out as a single comma.
    QCOMPARE(bytes, QByteArray("\xEF\xBB\xBF"
                               "a,b c\r\n1,\"x,y\"\r\n,\r\n"));

    CsvWriteOptions plain;
    plain.byte_order_mark = false;
    plain.formula_guard = false;
    QCOMPARE(csv_write({"h"}, {{"=1"}}, plain), QByteArray("h\r\n=1\r\n"));
}

void TestCsv::round_trip_of_awkward_text() {
    // Random texts built from the characters that matter to the format.
    const QString alphabet = QStringLiteral(",\"\r\n'=+-@\t a中");
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    QRandomGenerator rng(20240514);
    Rows rows;
    for (int r = 0; r < 300; ++r) {
        QStringList row;
        const int fields = 1 + int(rng.bounded(6));
        for (int f = 0; f < fields; ++f) {
            QString text;
            const int length = int(rng.bounded(20));
            for (int i = 0; i < length; ++i)
                text += alphabet.at(int(rng.bounded(alphabet.size())));
            row << text;
        }
        if (row == QStringList{QString()})
            row << QStringLiteral("x");  // a lone empty field would be a blank line
        rows << row;
    }
    // The reader must be told the same guard setting as the writer. A text '=1 written without the
    // guard stays '=1, and a reader that removes guards would return =1.
    for (bool guard : {true, false}) {
        CsvWriteOptions options;
        options.formula_guard = guard;
        const QByteArray bytes = csv_write({"h"}, rows, options);
        const CsvTable table = csv_read(bytes, guard);
        QVERIFY2(table.complete, qPrintable(table.problem));
        // Row 0 is the header "h", so the data rows are compared from row 1 on.
        QCOMPARE(table.rows.mid(1), rows);
    }
}

void TestCsv::long_files_with_mixed_line_ends() {
    // Long rows take a faster path than short ones; both must agree with the writer,
    // whatever line ends a row has, and a row is called canonical exactly when its
    // bytes are what the writer makes of its fields.
    const QString alphabet = QStringLiteral("abcdefghij0123456789:.-=+@'\t,\"\r\n 中");
    // The order of the characters matters: the first 16, a to j and 0 to 5, need neither quotes
    // nor guard, and plain rows below draw from those alone. New special characters belong after
    // them.
    QRandomGenerator rng(7);
    for (int round = 0; round < 40; ++round) {
        Rows rows;
        QByteArray bytes;
        QList<bool> written_canonically;
        for (int r = 0; r < 60; ++r) {
            QStringList row;
            const int fields = 1 + int(rng.bounded(10));
            // About two rows in three are plain; the rest draw from the whole alphabet and so mix
            // in quoted and guarded fields.
            const bool plain_only = rng.bounded(3) != 0;
            for (int f = 0; f < fields; ++f) {
                QString text;
                const int length = int(rng.bounded(30));
                for (int i = 0; i < length; ++i)
                    text += alphabet.at(int(rng.bounded(plain_only ? 16 : alphabet.size())));
                row << text;
            }
            if (row == QStringList{QString()})
                row[0] = QStringLiteral("x");
            rows << row;
            QByteArray line;
            csv_append_row(line, row);
            // csv_append_row ends the line with CR LF. 0 keeps that, while 1 and 2 cut the two
            // bytes and put a lone LF or CR there. A lone CR cannot merge with the next row into a
            // CR LF, since a field that starts with LF is written in quotes.
            const int ending = int(rng.bounded(3));
            if (ending == 1)
                line.chop(2), line += '\n';
            else if (ending == 2)
                line.chop(2), line += '\r';
            written_canonically << (ending == 0);
            bytes += line;
        }
        const CsvIndex index = csv_index(bytes);
        QVERIFY2(index.complete, qPrintable(index.problem));
        QCOMPARE(int(index.rows.size()), rows.size());
        for (int r = 0; r < rows.size(); ++r) {
            QCOMPARE(csv_row_fields(bytes, index, r), rows.at(r));
            const CsvRow &row = index.rows.at(size_t(r));
            QByteArray again;
            csv_append_row(again, rows.at(r));
            // The range from begin to end takes in the line end, as the writer's row does. A row
            // of plain fields ended by LF alone therefore differs from "again" and must not be
            // canonical.
            const bool same_bytes = bytes.mid(row.begin, row.end - row.begin) == again;
            QCOMPARE(row.canonical, same_bytes);
            // The comparison above would also pass if both sides were wrongly false, for instance
            // with ranges that leave out the line end. Rows kept exactly as written must come out
            // true.
            if (written_canonically.at(r))
                QVERIFY(row.canonical);
        }
    }
}

void TestCsv::reading_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Rows>("rows");
    QTest::newRow("CR LF") << QByteArray("a,b\r\nc,d\r\n") << Rows{{"a", "b"}, {"c", "d"}};
    QTest::newRow("LF") << QByteArray("a,b\nc,d\n") << Rows{{"a", "b"}, {"c", "d"}};
    QTest::newRow("CR") << QByteArray("a,b\rc,d\r") << Rows{{"a", "b"}, {"c", "d"}};
    QTest::newRow("no final line end") << QByteArray("a,b\r\nc,d") << Rows{{"a", "b"}, {"c", "d"}};
    QTest::newRow("byte-order mark skipped") << QByteArray("\xEF\xBB\xBFx,y\r\n") << Rows{{"x", "y"}};
    QTest::newRow("multi-line quoted field")
        << QByteArray("\"line 1\r\nline 2\",b\r\nc\r\n") << Rows{{"line 1\r\nline 2", "b"}, {"c"}};
    // After "a" come an empty CR LF line and an empty LF line, and each gives a row with no
    // fields. That differs from a quoted empty field, which gives a row with one empty field.
    QTest::newRow("blank lines") << QByteArray("a\r\n\r\n\nb\r\n") << Rows{{"a"}, {}, {}, {"b"}};
    // A comma promises another field, even when the file ends right after it without a line end.
    QTest::newRow("trailing comma") << QByteArray("a,\r\nb,") << Rows{{"a", ""}, {"b", ""}};
    QTest::newRow("quoted empty field") << QByteArray("\"\"\r\n") << Rows{{""}};
    // A quote opens a quoted field only as the field's first character; later on it is ordinary
    // text and the comma still separates.
    QTest::newRow("quote inside unquoted field") << QByteArray("ab\"c,d\r\n") << Rows{{"ab\"c", "d"}};
    QTest::newRow("doubled quotes") << QByteArray("\"say \"\"hi\"\"\"\r\n") << Rows{{"say \"hi\""}};
    // One apostrophe is removed, and only where a trigger follows the leading apostrophes: '=1
    // gives =1, ''=2 gives '=2, and 'x stays whole because x is no trigger.
    QTest::newRow("guard removed") << QByteArray("'=1,''=2,'x\r\n") << Rows{{"=1", "'=2", "'x"}};
    QTest::newRow("unguarded trigger kept") << QByteArray("=1\r\n") << Rows{{"=1"}};
    QTest::newRow("empty file") << QByteArray("") << Rows{};
    QTest::newRow("only the mark") << QByteArray("\xEF\xBB\xBF") << Rows{};
}

void TestCsv::reading() {
    QFETCH(QByteArray, bytes);
    QFETCH(Rows, rows);
    const CsvTable table = csv_read(bytes);
    QVERIFY2(table.complete, qPrintable(table.problem));
    QCOMPARE(table.rows, rows);
}

// A row written on its own to be added to a file: a first field that begins with
// U+FEFF keeps it, where the same bytes at the start of a file are the mark.
void TestCsv::mark_is_a_mark_only_at_the_start_of_a_file() {
    QByteArray row;
    csv_append_row(row, {QStringLiteral("\uFEFFx"), "y"});
    // Makes sure the encoded U+FEFF really is the same three bytes as the mark, since otherwise
    // the two readings below would not differ in CsvStart alone.
    QVERIFY(row.startsWith(CSV_BOM));
    const CsvIndex mid = csv_index(row, CsvStart::MidFile);
    QCOMPARE(mid.content_begin, 0);
    QCOMPARE(csv_row_fields(row, mid, 0), QStringList({QStringLiteral("\uFEFFx"), "y"}));
    const CsvIndex start = csv_index(row);
    // Read as the start of a file, the same three bytes are skipped, so the first field begins at
    // offset 3 and loses its U+FEFF.
    QCOMPARE(start.content_begin, 3);
    QCOMPARE(csv_row_fields(row, start, 0), QStringList({"x", "y"}));
}

// Lines are counted from 1, and rows_before holds the rows finished before the faulty one; nothing
// of the faulty row is kept.
void TestCsv::malformed_input_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Rows>("rows_before");
    QTest::addColumn<QString>("problem");
    QTest::newRow("quote never closed") << QByteArray("a,b\r\nc,\"d\r\ne,f\r\n") << Rows{{"a", "b"}}
                                        << "line 2: a quoted field is not closed";
    QTest::newRow("text after closing quote") << QByteArray("a\r\nb\r\n\"c\"x,d\r\n") << Rows{{"a"}, {"b"}}
                                              << "line 3: unexpected text after a closing quote";
    // The length is passed because a QByteArray made from a bare literal would end at the NUL. The
    // 8 bytes are a, CR, LF, b, NUL, c, CR, LF.
    QTest::newRow("NUL") << QByteArray("a\r\nb\0c\r\n", 8) << Rows{{"a"}} << "line 2: the text holds a NUL character";
    QTest::newRow("NUL deep in a long field") << QByteArray("a\r\nbcdefghijklmnopqrs\0tuvwxyz\r\n", 31) << Rows{{"a"}}
                                              << "line 2: the text holds a NUL character";
    QTest::newRow("not UTF-8 (Latin-1)") << QByteArray("a\r\nb\r\nna\xefve\r\nz\r\n") << Rows{{"a"}, {"b"}}
                                         << "line 3: the text is not valid UTF-8";
    QTest::newRow("not UTF-8 inside a multi-line field")
        << QByteArray("a\r\n\"x\r\n\xff\"\r\nz\r\n") << Rows{{"a"}} << "line 3: the text is not valid UTF-8";
    QTest::newRow("not UTF-8 before an unclosed quote")
        << QByteArray("a\r\n\xc0\xaf,\"x\r\n") << Rows{{"a"}} << "line 2: the text is not valid UTF-8";
    QTest::newRow("UTF-16 text") << QByteArray(
                                        "\xff\xfe"
                                        "a\0,\0",
                                        6)
                                 << Rows{} << "line 1: the text is not valid UTF-8";
}

void TestCsv::malformed_input() {
    QFETCH(QByteArray, bytes);
    QFETCH(Rows, rows_before);
    QFETCH(QString, problem);
    const CsvTable table = csv_read(bytes);
    // The rows alone do not show a failure: the UTF-16 input gives none, just as an empty file
    // does. A caller has to look at complete.
    QVERIFY(!table.complete);
    QCOMPARE(table.problem, problem);
    QCOMPARE(table.rows, rows_before);
}

void TestCsv::copied_bytes_equal_encoded_text() {
    // Whatever raw form a field has, when it is called canonical its bytes must be
    // exactly what the writer makes of its text, and equality must agree with decoding.
    const QByteArray file = QByteArray(
        "plain,\"needless quotes\",\"a,b\",=raw,'=guarded,''=double,'apos,ab\"c,\"x\"\"y\",\"'=q,r\","
        "\"\",,\"=in quotes,\",-1,\"\r\n\",\t,'\t,\xe4\xb8\xad\r\n");
    const CsvIndex index = csv_index(file);
    QVERIFY(index.complete);
    QCOMPARE(index.rows.size(), size_t(1));
    int canonical = 0;
    for (int k = 0; k < index.rows.front().field_count; ++k) {
        const CsvField field = csv_field(index, index.rows.front(), k);
        const QString text = csv_field_text(file, field);
        QByteArray encoded;
        csv_append_field(encoded, text);
        const QByteArray raw = file.mid(field.begin, field.end - field.begin);
        // A quoted field's range leaves out its outer quotes but keeps doubled ones inside, so
        // they are put back before comparing: x""y becomes "x""y", the writer's form of x"y.
        const QByteArray raw_with_quotes = field.quoted ? '"' + raw + '"' : raw;
        if (csv_field_is_canonical(file, field)) {
            ++canonical;
            QCOMPARE(raw_with_quotes, encoded);
        } else {
            QVERIFY2(raw_with_quotes != encoded, raw.constData());
        }
        QVERIFY(csv_field_equals(file, field, text, text.toUtf8()));
        // The nearest miss, equal up to the last character and one longer, catches a comparison
        // that stops at the shorter length.
        const QString other = text + QLatin1Char('x');
        QVERIFY(!csv_field_equals(file, field, other, other.toUtf8()));
    }
    // Keeps the canonical branch from going untested if the sample is edited; ten of its fields
    // qualify now, among them plain, '=guarded and the empty one without quotes.
    QVERIFY(canonical >= 8);
}

// The offset is that of the first byte of the bad sequence, not of the byte where it breaks off,
// and -1 means valid. So "abc" and two bytes of a three-byte character give 3, not 5.
void TestCsv::utf8_validation_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("offset");
    QTest::newRow("ASCII") << QByteArray("hello, world 0123456789") << -1;
    QTest::newRow("CJK and emoji") << QByteArray("\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x93\x8b") << -1;
    // C0 AF would decode to U+002F, the slash, which has a one-byte form; longer forms of a
    // character are invalid in UTF-8.
    QTest::newRow("overlong slash") << QByteArray("ab\xc0\xaf") << 2;
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << 0;
    QTest::newRow("surrogate") << QByteArray("12345678\xed\xa0\x80") << 8;
    // F4 90 80 80 would decode to U+110000, one past the last code point.
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << 0;
    QTest::newRow("cut at the end") << QByteArray("abc\xe4\xb8") << 3;
    QTest::newRow("lone continuation") << QByteArray("abcdefghij\x80") << 10;
    QTest::newRow("F5") << QByteArray("\xf5\x80\x80\x80") << 0;
}

void TestCsv::utf8_validation() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, offset);
    QCOMPARE(utf8_invalid_offset(bytes.constData(), bytes.size()), offset);
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCsv)
#include "test_csv.moc"
