/*
 * Holds the heuristic scanner's fixed data: case-sensitive word lists exposed as spans over
 * private arrays, the eight capture-pattern texts, the leading-run texts of five of them, and the
 * three parts of the street-address pattern. Nothing here is compiled; the scanner builds its
 * regexes and word sets from these views. Every string has static storage, so each string_view and
 * span stays valid for the whole program. PATTERN_TEXTS and LEAD_TEXTS are filled positionally, so
 * an entry's place in its initialiser decides which field it lands in.
 */
#include "pipeline/patterns/heuristic_texts.hpp"

namespace tarnel {

// Entries are exact-case, so capitalised and lower-case forms are listed separately where both are
// wanted. Some entries are stems ("representad", "contratad") rather than whole words. The count
// 37 is declared in the header too, and both places must change together.
const std::array<std::string_view, 37> CONTEXT_KEYWORDS = {
    "Member", "Shareholder", "Manager", "Director", "Officer", "by:", "By:", "Signed by", "signed by",
    "DocuSigned", "Name:", "name:", "between", "among", "party", "Party", "executed", "Executed",
    "undersigned", "behalf", "Signature", "signature", "witness", "Witness", "representad", "sócio", "sócia",
    "diretor", "diretora", "administrador", "procurador", "assinatura", "testemunha", "entre", "partes",
    "contratante", "contratad"
};

// All entries are lower case, so they can only match text that has been lower-cased first. Most
// are contract terms of two or more words. Adding an entry means raising 28 here and in the
// header.
const std::array<std::string_view, 28> NON_NAME_FRAGMENTS = {
    "limited liability", "company agreement", "amended and", "closing consideration", "earn out",
    "net proceeds", "transaction cost", "general release", "tax treatment", "capital contribution",
    "side agreement", "witness whereof", "authorized representative", "amendment no", "full satisfaction",
    "file number", "record number", "security number", "intake form", "objeto do contrato",
    "prazo do contrato", "cadastro nacional", "pessoas jurídicas", "prestação de serviços", "contrato de",
    "gestão personalizada", "cidade de são paulo", "estado de são paulo"
};

// These are the same twelve particles as the alternation in the name patterns (name_role,
// name_percent, line_name). A change here needs the same change there. The company patterns use a
// different set ("e", "y" and five Portuguese forms).
const std::array<std::string_view, 12> NAME_PARTICLES = {
    "de", "da", "do", "di", "el", "la", "le", "dos", "das", "van", "von", "del"
};

namespace {


// These phrases are title case and compared whole and byte for byte, so "Oak Street" is covered
// but "OAK STREET" is not. Several repeat NON_NAME_FRAGMENTS in title-case form.
constexpr std::string_view NON_NAME_PHRASES_LIST[] = {
    "Amendment No", "Amended And", "Annual Income", "Bank Account", "Banker Fee", "Capital Contribution",
    "Case Reference", "Closing Consideration", "Company Agreement", "Court File", "Credit Card", "Earn Out",
    "Emergency Contact", "Employment Information", "Financial Information", "Full Satisfaction",
    "General Release", "Limited Liability", "Medical Record", "Miscellaneous Except", "Net Proceeds",
    "Oak Street", "Restated Limited", "Side Agreements", "Social Security", "Tax Treatment",
    "Transaction Costs", "Witness Whereof", "Client Intake Form", "Court File Number",
    "Distribution Of Transaction", "Social Security Number", "Medical Record Number", "Cadastro Nacional",
    "Pessoas Jurídicas", "Objeto Do Contrato", "Prazo Do Contrato", "Cidade De", "Estado De", "Vila Santa"
};

// Single capitalised words, looked up whole and case-sensitively: English and Portuguese function
// words, contract terms, street types and form labels. Comparison is by bytes, so an accented word
// such as "Cláusula" matches only when the text uses the same UTF-8 encoding of the accent.
constexpr std::string_view STOP_WORDS_LIST[] = {
    "The", "This", "That", "These", "Those", "Which", "What", "When", "Where", "While", "With", "From",
    "Into", "Upon", "After", "Before", "Between", "Under", "Over", "About", "Each", "All", "Any", "Such",
    "Every", "Both", "Some", "Most", "Many", "Other", "Another", "Several", "Few", "Following", "Including",
    "Except", "Without", "Amendment", "Amended", "Restated", "Limited", "Liability", "Company", "Agreement",
    "Recitals", "Whereas", "Transaction", "Closing", "Consideration", "Proceeds", "Members", "Section",
    "Article", "Pursuant", "Herein", "Thereof", "General", "Release", "Representation", "Satisfaction",
    "Capital", "Contribution", "Tax", "Treatment", "Miscellaneous", "Witness", "Whereof", "State", "Federal",
    "United", "States", "Distribution", "Costs", "Investment", "Payment", "Prior", "Financial",
    "Information", "Employment", "Emergency", "Contact", "Credit", "Card", "Account", "Bank", "Record",
    "Medical", "Social", "Security", "Number", "Court", "File", "Case", "Reference", "Annual", "Income",
    "Street", "Avenue", "Road", "Boulevard", "Drive", "Lane", "Plaza", "Rua", "Alameda", "Avenida",
    "Travessa", "Praça", "Estrada", "Rodovia", "Vila", "Bairro", "Jardim", "Parque", "Centro", "Not", "For",
    "Avoidance", "Doubt", "Exhibit", "Schedule", "Appendix", "Annex", "Name", "Date", "Contrato",
    "Contratante", "Contratada", "Contratado", "Cláusula", "Objeto", "Prazo", "Presente", "Serviços",
    "Cadastro", "Nacional", "Pessoas", "Jurídicas", "Cidade", "Estado", "Sede", "Inscrita", "Inscrito"
};

// Dotted and undotted forms are both listed because lookup is exact. The suffix alternation of
// company_suffix_re covers the same words with optional dots and separators; "S\.?A\.?", for
// example, also accepts "S.A" and "SA.".
constexpr std::string_view COMPANY_SUFFIXES_LIST[] = {
    "LLC", "Inc", "Inc.", "Corp", "Corp.", "Corporation", "Ltd", "Ltd.", "Limited", "LLP", "LP", "PLC",
    "GmbH", "SA", "S.A.", "SARL", "AG", "BV", "NV", "Pty", "Co", "Co.", "LTDA", "LTDA.", "Ltda", "Ltda.",
    "EIRELI", "ME", "EPP", "S/S", "SS", "Cia", "Cia."
};

// Capitalised words found in business names that carry no legal suffix. Each is matched as a whole
// word.
constexpr std::string_view BUSINESS_WORDS_LIST[] = {
    "Industries", "Enterprises", "Holdings", "Ventures", "Partners", "Associates", "Solutions",
    "Technologies", "Services", "Consulting", "Advisors", "Systems", "Networks", "International", "Global"
};

}  // namespace

// Each span views a constexpr array with static storage, so the views never dangle. The span takes
// its size from the array, so unlike the std::array lists above no count has to be kept in step.
const std::span<const std::string_view> NON_NAME_PHRASES(NON_NAME_PHRASES_LIST);
const std::span<const std::string_view> STOP_WORDS(STOP_WORDS_LIST);
const std::span<const std::string_view> COMPANY_SUFFIXES(COMPANY_SUFFIXES_LIST);
const std::span<const std::string_view> BUSINESS_WORDS(BUSINESS_WORDS_LIST);

// Three patterns are written here in a form that matches the same texts with
// the same groups as their first form but does not make a backtracking engine
// retry one stretch of blanks in many ways:
//   - company_suffix_re and company_after_word_re group the optional particle
//     with the blanks after it ("[ ]+(?:(?:de|...)[ ]*)?" for
//     "[ ]+(?:de|...)?[ ]*"); the first form splits every run of two or more
//     blanks in two ways, exponential on capitalised words between double
//     blanks;
//   - company_percent_re takes the blanks before the optional suffix
//     possessively ("[ ]++"): when the suffix is absent they are followed by
//     "\s*", and giving blanks back to it never leads elsewhere, so the first
//     form was quadratic in the number of blanks.
// In the name patterns a particle ends at a word boundary: "di" never takes
// the start of "died", nor "do" that of "domiciliado".
const HeuristicPatternTexts PATTERN_TEXTS = {
    R"re(([A-ZÀ-Ú][a-zà-ÿ]+(?:[ ]+(?:de|da|do|dos|das|van|von|del|di|el|la|le)\b)*(?:[ ]+[A-ZÀ-Ú][a-zà-ÿ]+(?:[ ]+(?:de|da|do|dos|das|van|von|del|di|el|la|le)\b)*)+),\s*(?:Manager|Shareholder|Member|Director|Officer|President|Secretary|Treasurer|Partner|Attorney|Counsel|Agent|Trustee|Executor|Administrator|Signatory|Authorized\s+Representative|Diretor|Gerente|Presidente|Sócio|Administrador|Procurador|Representante\s+Legal))re",
    R"re(([A-Z][a-zà-ÿ]+(?:[ ]+(?:de|da|do|dos|das|van|von|del|di|el|la|le)\b)*(?:[ ]+[A-Z][a-zà-ÿ]+(?:[ ]+(?:de|da|do|dos|das|van|von|del|di|el|la|le)\b)*)+)\s*[–—\-]\s*\d+(?:\.\d+)?%)re",
    R"re((?m)^.*?([A-Z][a-zà-ÿ]+(?:[ ]+(?:de|da|do|dos|das|van|von|del|di|el|la|le)\b)*(?:[ ]+[A-Z][a-zà-ÿ]+(?:[ ]+(?:de|da|do|dos|das|van|von|del|di|el|la|le)\b)*)+))re",
    R"re(\b((?:[A-ZÀ-Ú][A-Za-zà-ÿ]*(?:[ ]+(?:(?:de|da|do|dos|das|e|y)[ ]*)?[A-ZÀ-Ú][A-Za-zà-ÿ]*)*))[ ]+(LLC|Inc\.?|Corp\.?|Corporation|Ltd\.?|Limited|LLP|LP|PLC|GmbH|S\.?A\.?|SARL|AG|BV|NV|Pty|Co\.?|LTDA\.?|Ltda\.?|EIRELI|ME|EPP|S/?S|Cia\.?)\b)re",
    R"re((?:of|by|to|from|with|and|é)\s+((?:[A-ZÀ-Ú][A-Za-zà-ÿ]*(?:\s+(?:(?:de|da|do|dos|das|e|y)\s*)?[A-ZÀ-Ú][A-Za-zà-ÿ]*)*)\s+(?:LLC|Inc\.?|Corp\.?|Corporation|Ltd\.?|Limited|LLP|LP|LTDA\.?|Ltda\.?|EIRELI|ME|EPP)))re",
    R"re(((?:[A-Z][A-Za-z]*(?:[ ]+[A-Z][A-Za-z]*)*[ ]++(?:LLC|Inc\.?|Corp\.?|Ltd\.?)?))\s*[–—\-]\s*\d+(?:\.\d+)?%)re",
    R"re((?:representad[ao]|firmad[ao])(?:\s+(?:por|pelo|pela))(?:\s+(?:seu|sua|seus|suas))?\s+(?:sócio|sócia|diretor|diretora|administrador|administradora|procurador|procuradora|gerente|representante)?\s*([A-ZÀ-Ú][a-zà-ÿ]+(?:[ ]+(?:de|da|do|dos|das)\b)*(?:[ ]+[A-ZÀ-Ú][a-zà-ÿ]+(?:[ ]+(?:de|da|do|dos|das)\b)*)+))re",
    R"re((?:na|à|na\s+)?((?:Rua|Alameda|Avenida|Av\.?|Travessa|Praça|Estrada|Rodovia)\s+[A-ZÀ-Ú][A-Za-zà-ÿ]+(?:[\s,]+[A-Za-zà-ÿ0-9]+)*,\s*(?:n[°ºo]?\s*)?\d+(?:\s*[,/]\s*[A-Za-zà-ÿ0-9\s]+)*))re",
};

// Each lead is the leading run of the matching PATTERN_TEXTS entry, copied exactly. The order
// follows LeadTexts (company_suffix, company_after_word, company_percent, name_role,
// name_percent), not HeuristicPatternTexts. A pattern whose leading run changes needs the same
// change here, or the run-by-run search may pass over a place where the full pattern matches.
// Example: if company_suffix fails anchored at "Acme" in "Acme Widget Plans", the run from
// "Widget" ends at the same place, so trying there cannot succeed.
const LeadTexts LEAD_TEXTS = {
    R"re(\b[A-ZÀ-Ú][A-Za-zà-ÿ]*(?:[ ]+(?:(?:de|da|do|dos|das|e|y)[ ]*)?[A-ZÀ-Ú][A-Za-zà-ÿ]*)*)re",
    R"re((?:of|by|to|from|with|and|é)\s+(?:[A-ZÀ-Ú][A-Za-zà-ÿ]*(?:\s+(?:(?:de|da|do|dos|das|e|y)\s*)?[A-ZÀ-Ú][A-Za-zà-ÿ]*)*))re",
    R"re([A-Z][A-Za-z]*(?:[ ]+[A-Z][A-Za-z]*)*)re",
    R"re([A-ZÀ-Ú][a-zà-ÿ]+(?:[ ]+(?:de|da|do|dos|das|van|von|del|di|el|la|le)\b)*(?:[ ]+[A-ZÀ-Ú][a-zà-ÿ]+(?:[ ]+(?:de|da|do|dos|das|van|von|del|di|el|la|le)\b)*)+)re",
    R"re([A-Z][a-zà-ÿ]+(?:[ ]+(?:de|da|do|dos|das|van|von|del|di|el|la|le)\b)*(?:[ ]+[A-Z][a-zà-ÿ]+(?:[ ]+(?:de|da|do|dos|das|van|von|del|di|el|la|le)\b)*)+)re",
};


// The parts of pt_street_address_re for for_each_street_address.
const std::string_view STREET_TEXT = R"re((?:Rua|Alameda|Avenida|Av\.?|Travessa|Praça|Estrada|Rodovia)\s+[A-ZÀ-Ú][A-Za-zà-ÿ]+)re";
// The same text as pt_street_address_re without its optional leading "na"/"à". A search started at
// a street word therefore captures the address in group 1 exactly as the full pattern would.
const std::string_view FROM_STREET_TEXT = R"re(((?:Rua|Alameda|Avenida|Av\.?|Travessa|Praça|Estrada|Rodovia)\s+[A-ZÀ-Ú][A-Za-zà-ÿ]+(?:[\s,]+[A-Za-zà-ÿ0-9]+)*,\s*(?:n[°ºo]?\s*)?\d+(?:\s*[,/]\s*[A-Za-zà-ÿ0-9\s]+)*))re";
// Stops before the mandatory comma and number of the full pattern. Group 1 captures only the run
// of words and separators after the street name, the stretch that the full pattern must then
// follow with ", number".
const std::string_view STREET_EXTENT_TEXT = R"re((?:Rua|Alameda|Avenida|Av\.?|Travessa|Praça|Estrada|Rodovia)\s+[A-ZÀ-Ú][A-Za-zà-ÿ]+((?:[\s,]+[A-Za-zà-ÿ0-9]+)*))re";


// Returns a reference to the static table, so callers may keep its string_views for the life of
// the process.
const HeuristicPatternTexts& heuristic_pattern_texts() { return PATTERN_TEXTS; }

}  // namespace tarnel
