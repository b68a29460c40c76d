// The desktop's own searches asking the running desktop face for codes: GNOME
// Shell's search provider (org.gnome.Shell.SearchProvider2) and KDE's KRunner
// (org.kde.krunner1), served on the session bus under the application ID.
// Unlocked, a search finds accounts by issuer and name as the window's search
// does, and a result shows the account, its code and the seconds left;
// activating one copies the code as COPY does. Locked, they show no account and
// no code: at most one result, "Velmora is locked", which raises the lock page.
// Nothing here starts the program or asks for a password.
#pragma once

#include "vault/open_store.h"
#include "window/one_instance.h"

#include <QDBusArgument>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace velmora {

inline constexpr const char* SHELL_SEARCH_PATH = "/org/velmora/Velmora/SearchProvider";
inline constexpr const char* KRUNNER_PATH = "/runner";
inline constexpr const char* LOCKED_RESULT = "Velmora is locked";
// The most results one search returns.
inline constexpr int MOST_SEARCH_RESULTS = 20;

// What the searches need from the window.
struct search_source {
    std::function<const open_store*()> unlocked;  // the open store, or nullptr while locked
    std::function<std::int64_t()> now_ms;         // the time codes are for, in milliseconds since the epoch
    std::function<std::uint64_t()> generation;    // changes whenever the store's lines may have moved
    std::function<void(std::size_t line)> copy;   // copies line's code as COPY does
    std::function<void(const QStringList& terms)> show;  // raises the window (the lock page while locked) with the search
};

// One result as both searches show it.
struct search_result {
    QString id;
    QString name;         // "GitHub alice@example.org", or LOCKED_RESULT
    QString description;  // "123 456, 17 s left"; empty for LOCKED_RESULT
};

// The shared half: finding, describing and activating results.
class search_results {
public:
    explicit search_results(search_source source) : source_(std::move(source)) {}

    // The ids of the accounts whose issuer or name holds every term (case and
    // accents ignored), store order; ["locked"] while locked. No terms, no results.
    QStringList find(const QStringList& terms) const;
    // The results with those ids that still stand; stale or unknown ids are left out.
    QList<search_result> describe(const QStringList& ids) const;
    // Copies the code of `id`'s account; raises the lock page for the locked result.
    void activate(const QString& id) const;
    void show(const QStringList& terms) const { source_.show(terms); }

private:
    search_source source_;
};

// org.gnome.Shell.SearchProvider2, at SHELL_SEARCH_PATH.
class shell_search_provider : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell.SearchProvider2")
public:
    shell_search_provider(const search_results& results, QObject* parent) : QObject(parent), results_(results) {}

public slots:
    QStringList GetInitialResultSet(const QStringList& terms);
    QStringList GetSubsearchResultSet(const QStringList& previous, const QStringList& terms);
    QList<QVariantMap> GetResultMetas(const QStringList& ids);
    void ActivateResult(const QString& id, const QStringList& terms, uint timestamp);
    void LaunchSearch(const QStringList& terms, uint timestamp);

private:
    const search_results& results_;
};

// KRunner's match: id, text, icon name, type, relevance, properties.
struct krunner_match {
    QString id, text, icon;
    int type = 0;
    double relevance = 0;
    QVariantMap properties;
};
// KRunner's action: id, text, icon name.
struct krunner_action {
    QString id, text, icon;
};
using krunner_matches = QList<krunner_match>;
using krunner_actions = QList<krunner_action>;

// org.kde.krunner1, at KRUNNER_PATH.
class krunner_provider : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.krunner1")
public:
    krunner_provider(const search_results& results, QObject* parent) : QObject(parent), results_(results) {}

public slots:
    krunner_matches Match(const QString& query);
    krunner_actions Actions();
    void Run(const QString& id, const QString& action);
    void Teardown();

private:
    const search_results& results_;
};

// Both searches on the session bus while this lives: their objects, and the
// bus name APP_ID unless another connection holds it already. Nothing without
// a session bus.
class desktop_search : public QObject {
    Q_OBJECT
public:
    desktop_search(search_source source, QObject* parent);
    ~desktop_search() override;
    // Whether the objects went up on the session bus.
    bool serving() const { return serving_; }
    // The objects the bus calls, for tests to call as it does.
    shell_search_provider& shell() const { return *shell_; }
    krunner_provider& krunner() const { return *krunner_; }

private:
    search_results results_;
    shell_search_provider* shell_;
    krunner_provider* krunner_;
    bool serving_ = false;
};

QDBusArgument& operator<<(QDBusArgument& out, const krunner_match& match);
const QDBusArgument& operator>>(const QDBusArgument& in, krunner_match& match);
QDBusArgument& operator<<(QDBusArgument& out, const krunner_action& action);
const QDBusArgument& operator>>(const QDBusArgument& in, krunner_action& action);

}  // namespace velmora

Q_DECLARE_METATYPE(velmora::krunner_match)
Q_DECLARE_METATYPE(velmora::krunner_action)
