// Fills a folder of the test Dovecot with 200 messages of realistic sizes for mail_bench.sh:
// most of 20-200 KB, a few of 2-5 MB, about a third carrying statements, some of those in ZIP
// archives, the rest invoices and scans. The same seed gives the same mailbox every time.
//   mail_bench_fill <folder>   (QUARROW_TEST_IMAP_* name the account, SSL_CERT_FILE its CA)
// Prints the size in bytes of the largest message.
#include "mail/imap_session.hpp"
#include "mail/mail_fixtures.hpp"
#include "platform/platform.hpp"
#include "statements/fixtures.hpp"

#include <charconv>
#include <iostream>
#include <random>

namespace {

constexpr int kMessages = 200;

// Takes one draw of the generator per byte, so the size of each attachment decides where the next
// message's draws begin.
std::string random_bytes(std::mt19937& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// A statement of roughly the given size: one document section per 400 bytes or so.
std::string statement(int number, std::size_t size) {
    // Pads the number to eight digits so the account always has 20: for 7 it is 407028109,
    // 00000007 and 001. A number of more than eight digits would wrap the unsigned subtraction.
    const std::string account =
        "407028109" + std::string(8 - std::to_string(number).size(), '0') + std::to_string(number) + "001";
    // Keeps the day within 01 to 28, which any month has: number 8 gives 09, number 9 gives 10,
    // and number 28 wraps back to 01.
    const std::string day = (number % 28 < 9 ? "0" : "") + std::to_string(number % 28 + 1);
    std::vector<std::string> lines = {"ВерсияФормата=1.03",
                                      "Кодировка=Windows",
                                      "Отправитель=Бухгалтерия",
                                      "ДатаНачала=" + day + ".03.2024",
                                      "ДатаКонца=" + day + ".03.2024",
                                      "РасчСчет=" + account};
    // Starts with an allowance for the header lines, then adds each line's UTF-8 length and two
    // bytes for its end. Cyrillic letters shrink to one byte in Windows-1251, so the returned text
    // is shorter than this count. Sections are added whole.
    std::size_t total = 200;
    for (int section = 1; total < size; ++section) {
        for (std::string line : std::initializer_list<std::string>{
                 "СекцияДокумент=Платежное поручение", "Номер=" + std::to_string(section),
                 "Дата=" + day + ".03.2024", "Сумма=" + std::to_string(section * 137) + ".00",
                 "ПлательщикСчет=" + account, "Плательщик=ООО \"Ромашка\"",
                 "ПолучательСчет=40702810500000000" + std::to_string(100 + section % 900),
                 "Получатель=ООО \"Поставщик " + std::to_string(section) + "\"",
                 "НазначениеПлатежа=Оплата по счёту " + std::to_string(section) + ", в т.ч. НДС",
                 std::string("КонецДокумента")}) {
            total += line.size() + 2;
            lines.push_back(std::move(line));
        }
    }
    lines.push_back("КонецФайла");
    // The views point into the strings of lines, which must stay unchanged until statement_text
    // has built the text.
    std::vector<std::string_view> views(lines.begin(), lines.end());
    return to_windows_1251(statement_text(views));
}

std::string message(int number, std::mt19937& random) {
    std::uniform_int_distribution<std::size_t> ordinary(20 * 1024, 200 * 1024);
    // Of the numbers 1 to 200 only 5, 38, 71, 104, 137 and 170 leave 5 when divided by 33, so six
    // messages draw from this range.
    std::uniform_int_distribution<std::size_t> large(2 * 1024 * 1024, 5 * 1024 * 1024);
    // Base64 makes an attachment a third larger than its bytes.
    std::size_t payload = (number % 33 == 5 ? large(random) : ordinary(random)) * 3 / 4;
    std::vector<TestPart> parts = {text_part("Добрый день!\r\nНаправляем документы по договору.\r\n")};
    if (number % 3 == 0) {
        // The statement gets at most half the payload and never more than 60 KB. An ordinary
        // message of 200 KB has a payload of 153600 bytes, and its half, 76800, is cut to 61440.
        std::size_t statement_size = std::min<std::size_t>(payload / 2, 60 * 1024);
        std::string text = statement(number, statement_size);
        // Leaves the rest to the PDF. The inner minimum stops the unsigned payload from wrapping
        // if the text is longer; the PDF would then be empty.
        payload -= std::min(payload, text.size());
        // Multiples of 9 are multiples of 3 as well, so 22 of the 66 statements are zipped. The
        // payload was reduced by the unpacked length in both cases.
        if (number % 9 == 0)
            parts.push_back(base64_part("application/zip", "attachment; filename=\"vypiska.zip\"",
                                        write_zip({{"vypiska_" + std::to_string(number) + ".txt", text}})));
        else
            parts.push_back(base64_part("text/plain; charset=windows-1251",
                                        "attachment; filename=\"vypiska_" + std::to_string(number) + ".txt\"",
                                        text));
    }
    parts.push_back(base64_part("application/pdf",
                                "attachment; filename=\"schet_" + std::to_string(number) + ".pdf\"",
                                random_bytes(random, payload)));
    return mail_message(number % 3 == 0 ? "Выписки <statements@sberbank.ru>"
                                        : "Поставщик <office@example.com>",
                        "Документы " + std::to_string(number), parts);
}

// Ends the program with code 2, as wrong usage does, so a setup mistake can be told from a mail
// server error, which gives 1.
std::string required(const char* name) {
    auto value = env_var(name);
    if (!value) {
        std::cerr << name << " is not set\n";
        std::exit(2);
    }
    return *value;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: mail_bench_fill <folder>\n";
        return 2;
    }
    const std::string folder = argv[1];
    auto port_text = required("QUARROW_TEST_IMAP_PORT");
    std::uint16_t port = 0;
    std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    auto session = ImapSession::connect(required("QUARROW_TEST_IMAP_HOST"), port);
    if (!session) {
        std::cerr << session.error() << '\n';
        return 1;
    }
    // Stops at the first failed command. Messages appended before it stay in the folder.
    auto check = [](const auto& result) {
        if (!result) {
            std::cerr << result.error() << '\n';
            std::exit(1);
        }
    };
    check(session->login(required("QUARROW_TEST_IMAP_USER"), required("QUARROW_TEST_IMAP_PASSWORD")));
    // IMAP refuses to create a mailbox that already exists, so every run needs a new folder name.
    check(session->command("CREATE " + imap_quote(folder)));
    // One generator serves all messages in turn, so a change to what one message draws alters
    // every later one. The distributions are left to the standard library's implementation, and
    // another library may give other sizes.
    std::mt19937 random(20240301);
    std::size_t largest = 0;
    for (int number = 1; number <= kMessages; ++number) {
        auto bytes = message(number, random);
        largest = std::max(largest, bytes.size());
        // The plus sign marks a non-synchronizing literal: the message follows at once, without
        // waiting for the server's go-ahead. The count must be the exact number of bytes sent
        // after the line break.
        check(session->command("APPEND " + imap_quote(folder) + " {" + std::to_string(bytes.size()) +
                               "+}\r\n" + bytes));
    }
    session->logout();
    std::cout << largest << '\n';
    return 0;
}
