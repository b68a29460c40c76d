/*
 * Answers the desktop's searches from the window's search_source: find turns terms into ids of the
 * form "generation:line", describe turns ids back into names and current codes, and activate
 * copies a code or raises the lock page. The GNOME Shell and KRunner objects only translate their
 * D-Bus calls into these three, sharing one search_results owned by desktop_search, which
 * registers the D-Bus types, exports both objects and claims the application's bus name.
 */
#include "window/search_provider.h"

#include "codes/otp.h"
#include "codes/search.h"
#include "window/account_list.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

const QString LOCKED_ID = QStringLiteral("locked");
const QString ICON = QString::fromLatin1(APP_ID);
// KRunner's "possible match": found by a part of its name.
constexpr int KRUNNER_POSSIBLE_MATCH = 30;

// Rounds toward minus infinity where C++ division truncates: -1 ms gives (-1 - 999) / 1000 = -1,
// not 0, while 1999 ms gives 1.
std::int64_t seconds_of(std::int64_t ms) { return ms >= 0 ? ms / 1000 : (ms - 999) / 1000; }

// An account's result id: the store's generation and its line, so that an id
// handed out before an edit or a lock finds nothing afterwards.
QString id_for(std::uint64_t generation, std::size_t line) {
    return QStringLiteral("%1:%2").arg(generation).arg(line);
}

// The line an id names, if it is of this generation.
std::optional<std::size_t> line_of(const QString& id, std::uint64_t generation) {
    const qsizetype colon = id.indexOf(QChar(u':'));
    // Rejects ids with no colon, such as "locked", and ids starting with one, whose generation
    // would be empty.
    if (colon <= 0) return std::nullopt;
    bool numbers = false;
    const qulonglong of = id.left(colon).toULongLong(&numbers);
    // "7:3" asked with generation 8 gives nothing: the store may have changed since that id was
    // handed out.
    if (!numbers || of != generation) return std::nullopt;
    const qulonglong line = id.mid(colon + 1).toULongLong(&numbers);
    if (!numbers) return std::nullopt;
    return static_cast<std::size_t>(line);
}

}  // namespace

QStringList search_results::find(const QStringList& terms) const {
    QStringList ids;
    std::vector<std::string> words;
    for (const QString& term : terms) {
        // Blank terms are dropped, so terms of only spaces find nothing, even while locked.
        const QString word = term.trimmed();
        if (!word.isEmpty()) words.push_back(word.toStdString());
    }
    if (words.empty()) return ids;
    const open_store* store = source_.unlocked();
    if (store == nullptr) return {LOCKED_ID};
    const std::uint64_t generation = source_.generation();
    const std::vector<store_line>& lines = store->lines();
    // Store order, stopping at MOST_SEARCH_RESULTS ids; lines without an account are skipped but
    // keep their index, since the id names the line.
    for (std::size_t line = 0; line < lines.size() && ids.size() < MOST_SEARCH_RESULTS; ++line) {
        if (!lines[line].account) continue;
        // An account matches only if every term does; a single term that misses drops it.
        const bool all = std::all_of(words.begin(), words.end(), [&](const std::string& word) {
            return matches_search(*lines[line].account, word);
        });
        if (all) ids << id_for(generation, line);
    }
    return ids;
}

QList<search_result> search_results::describe(const QStringList& ids) const {
    QList<search_result> described;
    const open_store* store = source_.unlocked();
    for (const QString& id : ids) {
        // While locked only the locked id is described; account ids are dropped, so no account
        // shows.
        if (store == nullptr) {
            if (id == LOCKED_ID) described.push_back({LOCKED_ID, QString::fromLatin1(LOCKED_RESULT), QString()});
            continue;
        }
        const std::optional<std::size_t> line = line_of(id, source_.generation());
        // The id comes from the bus, so its line may be out of range or name a line without an
        // account.
        if (!line || *line >= store->lines().size() || !store->lines()[*line].account) continue;
        const entry& account = *store->lines()[*line].account;
        const std::int64_t now_ms = source_.now_ms();
        // The code for the current second, with the time read per id, so each result is for the
        // moment it is described.
        const std::string code = code_at(account, seconds_of(now_ms));
        QString description = grouped_code(QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size())));
        if (account.kind != otp_kind::hotp) {
            // Seconds left round up: 16001 ms left gives (16001 + 999) / 1000 = 17, while exactly
            // 16000 ms gives 16. Counter-based accounts show only their code.
            description += QStringLiteral(", %1 s left").arg((milliseconds_left(account, now_ms) + 999) / 1000);
        }
        described.push_back({id, display_name(account), description});
    }
    return described;
}

void search_results::activate(const QString& id) const {
    const open_store* store = source_.unlocked();
    if (store == nullptr) {
        if (id == LOCKED_ID) source_.show({});
        return;
    }
    const std::optional<std::size_t> line = line_of(id, source_.generation());
    if (!line || *line >= store->lines().size() || !store->lines()[*line].account) return;
    source_.copy(*line);
}

QStringList shell_search_provider::GetInitialResultSet(const QStringList& terms) { return results_.find(terms); }

QStringList shell_search_provider::GetSubsearchResultSet(const QStringList&, const QStringList& terms) {
    // Searching again costs little, and finds what an edit since has added.
    return results_.find(terms);
}

QList<QVariantMap> shell_search_provider::GetResultMetas(const QStringList& ids) {
    QList<QVariantMap> metas;
    // Ids that describe drops get no meta, so the shell can receive fewer metas than the ids it
    // asked for.
    for (const search_result& result : results_.describe(ids)) {
        metas.push_back({{QStringLiteral("id"), result.id},
                         {QStringLiteral("name"), result.name},
                         {QStringLiteral("description"), result.description},
                         {QStringLiteral("gicon"), ICON}});
    }
    return metas;
}

void shell_search_provider::ActivateResult(const QString& id, const QStringList&, uint) { results_.activate(id); }

void shell_search_provider::LaunchSearch(const QStringList& terms, uint) { results_.show(terms); }

krunner_matches krunner_provider::Match(const QString& query) {
    krunner_matches matches;
    // Runs of spaces yield no empty terms; a query of only spaces finds nothing.
    const QStringList terms = query.split(QChar(u' '), Qt::SkipEmptyParts);
    for (const search_result& result : results_.describe(results_.find(terms))) {
        krunner_match match;
        match.id = result.id;
        match.text = result.name;
        match.icon = ICON;
        match.type = KRUNNER_POSSIBLE_MATCH;
        match.relevance = 0.7;
        match.properties.insert(QStringLiteral("subtext"), result.description);
        match.properties.insert(QStringLiteral("actions"), QStringList());  // activating is the one action
        matches.push_back(match);
    }
    return matches;
}

krunner_actions krunner_provider::Actions() { return {}; }

// The action id is ignored: Actions offers none, so running a match means activating it.
void krunner_provider::Run(const QString& id, const QString&) { results_.activate(id); }

void krunner_provider::Teardown() {}

desktop_search::desktop_search(search_source source, QObject* parent)
    : QObject(parent), results_(std::move(source)) {
    // Registered before the objects are exported, so Qt D-Bus can marshal KRunner's structures and
    // the shell's list of maps in its replies.
    qDBusRegisterMetaType<krunner_match>();
    qDBusRegisterMetaType<krunner_matches>();
    qDBusRegisterMetaType<krunner_action>();
    qDBusRegisterMetaType<krunner_actions>();
    qDBusRegisterMetaType<QList<QVariantMap>>();
    // Created before the bus check, so shell() and krunner() have an object to return even without
    // a session bus.
    shell_ = new shell_search_provider(results_, this);
    krunner_ = new krunner_provider(results_, this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // True only if both objects register; if the first fails, the second isn't tried.
    serving_ = bus.registerObject(QString::fromLatin1(SHELL_SEARCH_PATH), shell_, QDBusConnection::ExportAllSlots) &&
               bus.registerObject(QString::fromLatin1(KRUNNER_PATH), krunner_, QDBusConnection::ExportAllSlots);
    // The name may be ours already (another part of the program claimed it) or
    // another instance's: the objects are on our connection either way.
    QDBusConnectionInterface* names = bus.interface();
    if (serving_ && names != nullptr && !names->isServiceRegistered(QString::fromLatin1(APP_ID)).value()) {
        // DontQueueService makes the claim fail at once rather than waiting in line for the name.
        names->registerService(QString::fromLatin1(APP_ID), QDBusConnectionInterface::DontQueueService,
                               QDBusConnectionInterface::DontAllowReplacement);
    }
}

desktop_search::~desktop_search() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Only objects this instance exported are taken down; the providers themselves go with this
    // QObject as its children.
    if (!serving_ || !bus.isConnected()) return;
    bus.unregisterObject(QString::fromLatin1(SHELL_SEARCH_PATH));
    bus.unregisterObject(QString::fromLatin1(KRUNNER_PATH));
}

// The field order fixes the D-Bus structure, (sssida{sv}) for a match, and the reader below must
// read in that same order.
QDBusArgument& operator<<(QDBusArgument& out, const krunner_match& match) {
    out.beginStructure();
    out << match.id << match.text << match.icon << match.type << match.relevance << match.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, krunner_match& match) {
    in.beginStructure();
    in >> match.id >> match.text >> match.icon >> match.type >> match.relevance >> match.properties;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const krunner_action& action) {
    out.beginStructure();
    out << action.id << action.text << action.icon;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, krunner_action& action) {
    in.beginStructure();
    in >> action.id >> action.text >> action.icon;
    in.endStructure();
    return in;
}

}  // namespace velmora
