/*
 * Generates text for the rule benchmarks from an mt19937 seeded by the caller, so the same seed
 * and count give the same pages on each run of one build. Realistic pages mix English, Portuguese,
 * Spanish and German contract, invoice and letter paragraphs, filled with random names, companies,
 * e-mails, phones and amounts, plus numbers shaped like an IBAN, CPF, CNPJ, SSN and tax number.
 * Every digit is drawn at random, so no check digit is computed. Pathological pages repeat one
 * short piece or a cycle of words up to a byte size, each with a name.
 */
#include "corpus.hpp"

#include <random>
#include <string_view>

namespace tarnel::bench {

namespace {

using Rng = std::mt19937;

// Draws a uniform index from 0 to N-1, with N taken from the array type, so this takes only real
// arrays, not pointers.
template <std::size_t N>
std::string_view pick(Rng& rng, const std::string_view (&items)[N]) {
  return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

std::string digits(Rng& rng, int n) {
  std::string out;
  // Appends one decimal digit per step, n digits in all; an n of zero or less gives an empty
  // string.
  for (int i = 0; i < n; ++i) out += static_cast<char>('0' + rng() % 10);
  return out;
}

const std::string_view FIRST[] = {"John", "Maria", "Pedro", "Ana", "Hans", "Jürgen", "Sofía", "José", "Luísa",
                                  "Michael", "Carmen", "Klaus", "Beatriz", "Thomas", "Inês", "Carlos"};
const std::string_view LAST[] = {"Smith", "Silva", "Müller", "García", "Oliveira", "Schneider", "Pereira",
                                 "Fernández", "Johnson", "Santos", "Weber", "Costa", "da Silva", "dos Santos"};
const std::string_view COMPANY[] = {"Acme Holdings LLC", "Blue Harbor Ltda.", "Nordlicht GmbH", "Sol y Mar S.A.",
                                    "Greenfield Partners LLP", "Atlas Consulting Inc.", "Construtora Horizonte Ltda"};
const std::string_view CITY[] = {"São Paulo", "Berlin", "Madrid", "New York", "Lisboa", "München", "Rio de Janeiro"};
const std::string_view MONTH[] = {"January", "March", "June", "September", "November"};

std::string person(Rng& rng) { return std::string(pick(rng, FIRST)) + " " + std::string(pick(rng, LAST)); }

std::string email(Rng& rng) {
  std::string first(pick(rng, FIRST));
  std::string out;
  // Lowercases ASCII letters by setting bit 0x20, and turns each byte at or above 0x80 into 'x'. A
  // name with a two-byte accented letter in a UTF-8 source therefore gets "xx" in its place.
  for (char c : first) out += (static_cast<unsigned char>(c) < 0x80) ? static_cast<char>(c | 0x20) : 'x';
  return out + "." + digits(rng, 2) + "@example.com";
}

std::string phone(Rng& rng) {
  // Picks one of three phone shapes with equal chance: a "+1" form, a "+55 11 9" mobile form, or a
  // dotted form with no country code.
  switch (rng() % 3) {
    case 0: return "+1 " + digits(rng, 3) + "-" + digits(rng, 3) + "-" + digits(rng, 4);
    case 1: return "+55 11 9" + digits(rng, 4) + "-" + digits(rng, 4);
    default: return digits(rng, 3) + "." + digits(rng, 3) + "." + digits(rng, 4);
  }
}

// Gives "DE" plus 20 random digits, 22 characters in all. The two digits after "DE" are random
// rather than computed.
std::string iban(Rng& rng) { return "DE" + digits(rng, 2) + digits(rng, 18); }
std::string cpf(Rng& rng) { return digits(rng, 3) + "." + digits(rng, 3) + "." + digits(rng, 3) + "-" + digits(rng, 2); }
// The middle segment is always the fixed "/0001-", and only the other groups vary.
std::string cnpj(Rng& rng) {
  return digits(rng, 2) + "." + digits(rng, 3) + "." + digits(rng, 3) + "/0001-" + digits(rng, 2);
}
std::string ssn(Rng& rng) { return digits(rng, 3) + "-" + digits(rng, 2) + "-" + digits(rng, 4); }
std::string date(Rng& rng) {
  // With even chance, writes "Month D, 20YY" or "D/M/20YY". Days stop at 28, so every month and
  // day pair is a real calendar date.
  if (rng() % 2) return std::string(pick(rng, MONTH)) + " " + std::to_string(1 + rng() % 28) + ", 20" + digits(rng, 2);
  return std::to_string(1 + rng() % 28) + "/" + std::to_string(1 + rng() % 12) + "/20" + digits(rng, 2);
}
// The three forms differ in separators: a dollar amount with a thousands comma, a euro amount with
// a decimal comma, and a real amount with a dot for thousands and a comma for decimals.
std::string amount(Rng& rng) {
  switch (rng() % 3) {
    case 0: return "$ " + digits(rng, 1) + "," + digits(rng, 3) + ".00";
    case 1: return "EUR " + digits(rng, 4) + ",50";
    default: return "R$ " + digits(rng, 2) + "." + digits(rng, 3) + ",00";
  }
}

// The person and company are drawn before the template is chosen. Language 0 picks one of three
// English templates, 1 is Portuguese, 2 is Spanish, and any other value gives German.
std::string paragraph(Rng& rng, int language) {
  const std::string p = person(rng);
  const std::string c(pick(rng, COMPANY));
  switch (language) {
    case 0:
      switch (rng() % 3) {
        case 0:
          return "This Agreement is made on " + date(rng) + " between " + c + " and " + p +
                 ", Director, residing in " + std::string(pick(rng, CITY)) +
                 ". The parties agree that the purchase price of " + amount(rng) +
                 " shall be paid to the account " + iban(rng) + " within thirty days of the closing date.\n";
        case 1:
          return "Invoice to " + p + ", " + email(rng) + ", phone " + phone(rng) + ". Amount due: " + amount(rng) +
                 " by " + date(rng) + ". Social security number on file: " + ssn(rng) +
                 ". Please reference the invoice number in your payment.\n";
        default:
          return "Dear " + p + ",\nwe write to confirm that your shares in " + c +
                 " - 25% have been transferred. Should you have any questions, contact us at " + email(rng) +
                 " or call " + phone(rng) + ".\nSincerely,\n" + person(rng) + "\n";
      }
    case 1:
      return "Pelo presente instrumento, " + c + ", inscrita no CNPJ sob o n\xC2\xBA " + cnpj(rng) +
             ", com sede na Rua Augusta, " + digits(rng, 3) + ", S\xC3\xA3o Paulo, CEP " + digits(rng, 5) + "-" +
             digits(rng, 3) + ", neste ato representada por seu diretor " + p + ", CPF " + cpf(rng) +
             ", doravante denominada CONTRATANTE, e o valor de " + amount(rng) + " ser\xC3\xA1 pago em " + date(rng) +
             ".\n";
    case 2:
      return "En Madrid, a " + date(rng) + ", comparecen de una parte " + p + ", mayor de edad, con correo " +
             email(rng) + " y tel\xC3\xA9" "fono " + phone(rng) + ", y de otra parte " + c +
             ", representada por su administrador. El precio total asciende a " + amount(rng) +
             ", que se abonar\xC3\xA1 en la cuenta " + iban(rng) + ".\n";
    default:
      return "Zwischen " + c + " und Herrn " + p + " wird folgender Vertrag geschlossen. Die Steuernummer lautet " +
             digits(rng, 2) + " " + digits(rng, 3) + " " + digits(rng, 5) + ", die Zahlung von " + amount(rng) +
             " erfolgt auf das Konto " + iban(rng) + " bis zum " + date(rng) + ". Kontakt: " + email(rng) + ".\n";
  }
}

}  // namespace

// The language cycles with i % 4, so pages 0, 4, 8 and so on are English. Whole paragraphs are
// appended until a page reaches 3,000 bytes, so most pages end a little past that.
std::vector<std::string> realistic_pages(std::size_t count, std::uint32_t seed) {
  Rng rng(seed);
  std::vector<std::string> pages;
  pages.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const int language = static_cast<int>(i % 4);
    std::string page;
    while (page.size() < 3000) page += paragraph(rng, language);
    pages.push_back(std::move(page));
  }
  return pages;
}

// The page order is fixed and does not depend on bytes, which lets a child process find a page by
// its index.
std::vector<NamedPage> pathological_pages(std::size_t bytes) {
  const std::string_view words[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf", "Hotel"};
  std::vector<NamedPage> pages;
  auto build = [&](std::string_view name, auto&& piece) {
    std::string text;
    // Pages from build stop at the first piece that reaches bytes, so they can run one piece past
    // it.
    for (std::size_t i = 0; text.size() < bytes; ++i) text += piece(i);
    pages.push_back({std::string(name), std::move(text)});
  };
  build("capitalised words, double blanks, one line", [&](std::size_t i) { return std::string(words[i % 8]) + "  "; });
  build("capitalised words, double blanks, 40 per line", [&](std::size_t i) {
    return std::string(words[i % 8]) + ((i % 40 == 39) ? "\n" : "  ");
  });
  build("capitalised words, single blanks, one line", [&](std::size_t i) { return std::string(words[i % 8]) + " "; });
  build("capitalised words with particles, one line", [&](std::size_t i) {
    return std::string(words[i % 8]) + (i % 3 == 0 ? " de " : " ");
  });
  {
    // One line holds 2,000 words, cycling the eight words. That is 50 bytes for every 8 words, so
    // the line is 12,500 bytes plus its newline. Whole lines are added until the page reaches
    // bytes: for 50 KiB, four lines give 50,004 bytes, which is still short, so a fifth line
    // brings it to 62,505.
    std::string line;
    for (std::size_t i = 0; i < 2000; ++i) line += std::string(words[i % 8]) + " ";
    std::string text;
    while (text.size() < bytes) text += line + "\n";
    pages.push_back({"2,000-word capitalised lines", std::move(text)});
  }
  // "Rua Augusta" appears once at the start, and ", abc" repeats after it until the size is
  // reached.
  build("Rua Augusta then \", abc\" runs", [&](std::size_t i) { return i == 0 ? std::string("Rua Augusta") : std::string(", abc"); });
  // Repetitions of one piece, with a short head and tail.
  struct Repeated {
    std::string_view name, head, piece, tail;
  };
  const Repeated repeated[] = {
      {"local part, then \"@b\"", "", "abc1.de_", "@b"},
      {"\"x@\", then a long domain", "x@", "a", ""},
      {"\"x@\", then a dotted domain", "x@", "a.", "1"},
      {"street names without a comma", "", "Rua Augusta ", ""},
      {"street names without a number", "", "Rua Augusta, ", ""},
      {"a month, then blanks", "January", " ", ""},
      {"capital words between long blank runs", "", "Alpha                                        ", ""},
      {"blank lines of a laid-out page", "", "                                        \n", ""},
      {"digits and dashes", "", "12-", ""},
      {"plus signs and digits", "", "+1 ", ""},
      {"currency code and digits", "", "R1,", ""},
      {"one capital word and particles per line", "", "Aa de de de de de de de de de\n", ""},
      {"one capital word per line", "", "Alpha beta\n", ""},
      {"Portuguese phrase repeated", "", "representada por ", ""},
      {"\"of\" before capital words", "", "of Alpha ", ""},
      {"words ending in \"to\"", "", "Toto ", "x"},
      {"capital words and dashes", "", "Alpha Beta -", ""},
      {"capital words and commas", "", "Alpha Beta, ", ""},
      {"digits and dots", "", "1.", ""},
      {"capital letters only", "", "ABCD ", ""},
      {"e-mail pieces", "", "a@b.", ""},
      {"accented capital words", "", "\xC3\x89lan ", ""},
  };
  // A piece is added only while head, pieces and tail still fit in bytes, so these pages never
  // exceed it unless the head and tail alone do. With bytes of 1, a page is just its head and
  // tail.
  for (const Repeated& r : repeated) {
    std::string text(r.head);
    while (text.size() + r.piece.size() + r.tail.size() <= bytes) text += r.piece;
    text += r.tail;
    pages.push_back({std::string(r.name), std::move(text)});
  }
  // Every seventh piece is "- " and the rest are "1 ".
  build("digits and separators", [&](std::size_t i) { return std::string(i % 7 == 6 ? "- " : "1 "); });
  // Alternates "4-5 " with "+1 2 3 ", starting with "4-5 " at i = 0.
  build("plus signs, digits and dashes", [&](std::size_t i) { return std::string(i % 2 ? "+1 2 3 " : "4-5 "); });
  return pages;
}

}  // namespace tarnel::bench
