#pragma once

#include "tray/activitydata.h"

#include <QAbstractListModel>

namespace Vyn {

/**
 * One account's activity list: server activities and notifications, sync results and errors,
 * one row each. The activities window shows it; its conflict entries are what the
 * resolve-conflicts dialog is opened with.
 */
class ActivityListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Vyn::ActivityList allConflicts READ allConflicts NOTIFY allConflictsChanged)

public:
    explicit ActivityListModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

    /// The account's current conflict entries.
    [[nodiscard]] ActivityList allConflicts() const { return _conflicts; }

Q_SIGNALS:
    void allConflictsChanged();

private:
    ActivityList _finalList;
    ActivityList _conflicts;
};

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::ActivityListModel *)
