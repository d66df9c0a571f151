// Writes the seed corpus of every fuzz target into <folder>/<target>/: small inputs of each
// kind the readers meet, made with the tests' own statement, archive and message makers.
//   make_seeds <folder>
#include "mail/mail_fixtures.hpp"
#include "settings/settings.hpp"
#include "statements/fixtures.hpp"
#include "support/fuzz_support.hpp"

#include <fstream>
#include <iostream>

namespace fs = std::filesystem;

namespace {

// Files are numbered by place in the list, so seeds[0] becomes seed-0 and a rerun overwrites the
// same names. Nothing is removed first: if a list gets shorter, the files with the higher numbers
// stay from the earlier run.
void write_seeds(const fs::path& folder, const std::string& target, const std::vector<std::string>& seeds) {
    fs::create_directories(folder / target);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        // Opening truncates, so an old seed is replaced and not appended to. Binary mode keeps
        // archive and Windows-1251 bytes exactly as they were made.
        std::ofstream file(folder / target / ("seed-" + std::to_string(i)), std::ios::binary);
        file << seeds[i];
    }
}

// One account, 40702810000000000001, appears on both sides: as payer in the first document and as
// recipient in the second, where it stands under the other key, ПолучательРасчСчет. A reader has
// to match either spelling to find the owner. The text is UTF-8 although it declares Windows; main
// makes the Windows-1251 copy.
std::string statement() {
    return statement_text({"ВерсияФормата=1.03",
                           "Кодировка=Windows",
                           "Отправитель=Сбербанк Бизнес Онлайн",
                           "ДатаНачала=01.03.2024",
                           "ДатаКонца=01.03.2024",
                           "РасчСчет=40702810000000000001",
                           "СекцияРасчСчет",
                           "РасчСчет=40702810000000000001",
                           "КонецРасчСчет",
                           "СекцияДокумент=Платежное поручение",
                           "Номер=1",
                           "ПлательщикСчет=40702810000000000001",
                           "Плательщик=ООО Ромашка",
                           "ПлательщикИНН=7700000000",
                           "ПлательщикБанк1=ПАО Сбербанк",
                           "ПолучательСчет=40702810000000000002",
                           "Получатель=ООО Лютик",
                           "КонецДокумента",
                           "СекцияДокумент=Платежное поручение",
                           "ПолучательРасчСчет=40702810000000000001",
                           "Получатель=ООО Ромашка",
                           "ПолучательБанк1=ООО КБ Ромашка",
                           "КонецДокумента",
                           "КонецФайла"});
}

// The separator must stay equal to kNameSeparator in the two statement targets, or the name would
// be read as part of the bytes. They search for the last occurrence, so the name added here wins
// even if the bytes hold a separator of their own.
std::string with_name(const std::string& bytes, std::string_view name) {
    return bytes + "\n--name--\n" + std::string(name);
}

// headers must be empty or end with a line break, because the one added here has to form the empty
// line before the body. answer(404, "", "нет") gives "404", an empty line and "нет". Without that
// break, a body whose first line holds a colon would be read as a header.
std::string answer(int status, std::string_view headers, std::string_view body) {
    return std::to_string(status) + "\n" + std::string(headers) + "\n" + std::string(body);
}
// The separator goes between items, and an empty text is the sign of the first one. This works
// because answer() never returns an empty string; an empty first item would lose the separator
// after it.
std::string answers(const std::vector<std::string>& list) {
    std::string text;
    for (const auto& item : list)
        text += (text.empty() ? "" : std::string(kAnswerSeparator)) + item;
    return text;
}

// Ends with the line break that answer() needs after its last header.
constexpr std::string_view kJson = "Content-Type: application/json\n";

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_seeds <folder>\n";
        return 2;
    }
    const fs::path folder = argv[1];
    const std::string utf8 = statement();
    const std::string cp1251 = to_windows_1251(utf8);

    // The bare signature is the shortest input for which the target demands a result. The named
    // seeds give the file name reader something to work on, and the last one has an empty account
    // line before a filled one.
    write_seeds(folder, "statement_parse",
                {utf8, cp1251, "1CClientBankExchange", with_name(utf8, "выписка_SBER_2024.txt"),
                 with_name(statement_text({"Отправитель=Банк Клиент Онлайн 2.0"}), "TBANK_VTB_1.txt"),
                 with_name(statement_text({"РасчСчет=", "РасчСчет=1"}), "report_psb.txt")});

    // Holds a folder entry, a statement inside that folder and a file that is no statement, so
    // that walking, unpacking and skipping are all reached.
    const std::string zip = write_zip({{"a/", ""}, {"a/statement.txt", cp1251}, {"note.pdf", "%PDF-1.4"}});
    // Each entry uses a different compression method. In dir.old/file the only dot belongs to the
    // folder, so an extension looked for in the whole path would come out as "old/file".
    const std::string raw = write_raw_zip({{"bz.txt", utf8, ZipMethod::Bzip2},
                                           {"zs.1c", cp1251, ZipMethod::Zstandard},
                                           {"dir.old/file", utf8, ZipMethod::Store}});
    // Storing the outer archive without compression leaves the inner one's bytes readable to the
    // fuzzer's mutations. The account "../x" and the name "a/b" try to lead a filed path out of
    // its folder, which check_filed_under would catch. "P" is just the first byte of a ZIP
    // signature.
    write_seeds(folder, "statement_file",
                {utf8, with_name(cp1251, "выписка_40702810000000000009123.TXT"), zip, raw,
                 write_zip({{"inner.zip", zip}, {"x.", utf8}}, WriterMethod::Store),
                 with_name(statement_text({"РасчСчет=../x", "ДатаНачала= 99.99.9999 "}), "a/b"), "P"});

    // The numbers sit at edges: {12} is exactly the length of "hello world!", {0} is an empty
    // literal, 67108865 is one more than 64 MiB, and 4294967296 is one more than a 32-bit UID can
    // hold. If {5+} is taken as a literal, its five bytes swallow the tag A0001.
    write_seeds(folder, "imap_response",
                {"* OK ready\r\n* SEARCH 5 7 x 4294967296 9\r\nA0001 OK done\r\n"
                 "* 1 FETCH (UID 1 BODY[] {12}\r\nhello world!)\r\nA0002 ok done\r\n"
                 "* 2 FETCH (BODY[] {0}\r\n)\r\nA0003 NO [ALERT] try the web form ok\r\n",
                 "* OK ready\r\n+ go on\r\n* 1 FETCH (BODY[] {5+}\r\nA0001 BAD what\r\n", "* PREAUTH hi\r\n",
                 "* OK\r\n* 1 FETCH (BODY[] {67108865}\r\n"});

    write_seeds(folder, "settings",
                {serialize_mail_settings(MailSettings{}),
                 serialize_checkpoint(Checkpoint{{{"INBOX", 7}, {"Входящие", 1}}}),
                 serialize_sber_settings(Settings{}),
                 R"({"redirect_uri":"x","scope":"s","sandbox":false,"client_id":"1","access_token":" t ",)"
                 R"("selected_accounts":["1"],"last_downloaded":{"1":"2024-01-01"},"active_profile":3})",
                 R"({"port": 70000, "limit": -1})", "[1, 2.5e3, null, true, \"\\u0416\"]"});

    // The target gives every seed to every reader, but each is shaped for one of them. The line
    // break in the attachment seed matters: the text before it is used as the Content-Disposition
    // header and the rest as the address. The state-1 value equals the state the target expects in
    // a pasted redirect.
    write_seeds(folder, "links",
                {"Ваша выписка: https://bank.example/statements/get?id=1&amp;fmt=1c. Картинка "
                 "https://cdn.example/logo.PNG?x=1 и (https://bank.example/download), отписка "
                 "https://x.example/unsubscribe",
                 "<meta http-equiv=\"refresh\" content=\"0; URL=https://bank.example/file.txt\">",
                 "<script>location.href='https://host/get?id=1&amp;fmt=1c';</script>",
                 "attachment; filename*=UTF-8''%D0%B2%D1%8B%D0%BF%D0%B8%D1%81%D0%BA%D0%B0.txt\n"
                 "https://bank.example/get/%D1%84.txt?x#y",
                 "https://localhost:28016/?code=abc%2Fdef&state=state-1&error=",
                 "http://127.0.0.1:9000/cb?error=access_denied&error_description=no#frag"});

    // Links stand in both a plain and an HTML part, the latter with an escaped ampersand, so both
    // kinds of body are searched.
    const std::string link_message = mail_message(
        "Банк <noreply@sberbank.ru>", "=?UTF-8?B?0JLRi9C/0LjRgdC60LA=?=",
        {text_part("Скачать: https://bank.example/statements/1 и https://bank.example/download/2"),
         text_part("<a href=\"https://bank.example/statement?a=1&amp;b=2\">x</a>", "html")});
    // The attachments vary the transfer encoding, the place of the file name (disposition, its
    // encoded form, or content type) and the contents. In the third message the first separator
    // ends the mail and the later ones divide the answers. The last message has no MIME parts.
    const std::vector<std::string> messages = {
        mail_message(
            "info@vtb.ru", "Выписка",
            {text_part("См. вложение"),
             base64_part("text/plain; charset=windows-1251", "attachment; filename=\"st.txt\"", cp1251),
             quoted_printable_part("text/plain", "attachment; filename*=UTF-8''%D0%B2.txt", cp1251)}),
        mail_message(
            "a@b.example", "zip",
            {base64_part("application/zip; name=\"=?UTF-8?B?0LLRi9C/0LjRgdC60LA=?=.zip\"", "attachment", zip),
             base64_part("application/octet-stream", "attachment; filename=x.bin", utf8)}),
        link_message + std::string(kAnswerSeparator) +
            answers({answer(404, "", "нет"),
                     answer(200, "Content-Type: text/html\n",
                            "<meta http-equiv=refresh content=\"0;URL=http://f.example/f\">"),
                     answer(200, "Content-Disposition: attachment; filename=\"s.txt\"\n", cp1251)}),
        "From: x\r\n\r\nno parts at all"};
    write_seeds(folder, "mail_message", messages);
    // The same list serves here because this target cuts its input at the first separator and
    // drops the answers.
    write_seeds(folder, "mail_parts", messages);

    // Each seed is a line with a digit from 0 to 8, then answers in the form parse_answers reads.
    // Answers are given out in order, so a list is a whole conversation: one of the seeds under 2
    // goes from a task id through "not ready" replies to a file address and then the archive
    // itself. Statuses 425 and 495 lie within 200..599 and are therefore kept.
    write_seeds(
        folder, "bank_answers",
        {"0\n" + answer(200, kJson,
                        R"({"OrgName":"ООО Ромашка","lastName":"Иванов","accounts":[{"accountNumber":"1",)"
                        R"("currency":"RUB","openDate":"2020-01-01"},{"number":""}]})"),
         "1\n" + answers({answer(404, "", ""),
                          answer(200, kJson, R"({"claims":{"accounts":[{"account":" 2 "}]}})")}),
         "2\n" + answers({answer(200, kJson, R"({"taskId":"\"12345\""})"), answer(425, "", "не найдена"),
                          answer(200, kJson, R"({"state":"PROCESSING"})"),
                          answer(200, kJson, R"({"url":"http://files.example/f"})"),
                          answer(200, "Content-Type: application/octet-stream\n", zip)}),
         "2\n" + answers({answer(200, kJson, "7"), answer(200, "", " http://files.example/x "),
                          answer(200, "", "not a statement")}),
         "3\n" + answer(200, kJson, R"({"access_token":"a","refresh_token":null,"expires_in":3600})"),
         "3\n" + answer(495, "", "No required SSL certificate was sent"),
         "4\n" + answer(200, "Content-Type: application/json; charset=windows-1251\n",
                        R"({"service":"b","sandbox":true,"cert_error":"нет"})"),
         "5\n" + answer(200, kJson, R"({"device_code":"d","verification_uri":"https://x","expires_in":60})"),
         "6\n" + answer(200, kJson,
                        R"({"status":"done","access_token":"t","profile":{"title":"T","accounts":[)"
                        R"({"account_number":"1"},{}]}})"),
         "7\n" + answer(401, "", ""),
         "7\n" + answer(200, kJson, R"({"accounts":[{"account_number":"1","name":"n","open_date":" "}]})"),
         "8\n" + answers({answer(200, kJson, R"({"taskId":5,"tasksPath":"/t"})"), answer(404, "", ""),
                          answer(200, kJson, R"({"state":"WAIT"})"), answer(200, kJson, R"({"url":"u"})"),
                          answer(200, "", utf8)})});
    return 0;
}
