/*
 * Presents one row for each conflict activity, with two independent ticks: one for the existing
 * file and one for the conflicted copy. Activities come in through conflictActivities and the row
 * details are derived from them. Views read and tick through the roles, and applySolution()
 * carries out what is ticked. The two read-only flags let a view show a select-all state without
 * asking every row.
 */
#pragma once

#include "activity/activitydata.h"
#include "conflictsolver.h"

#include <QAbstractListModel>
#include <QLocale>
#include <QUrl>

namespace Vyn {

/// The conflicted files of an account, one row each, with the user's choice of what to keep.
class SyncConflictsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Vyn::ActivityList conflictActivities READ conflictActivities WRITE setConflictActivities NOTIFY conflictActivitiesChanged)
    Q_PROPERTY(bool allExistingsSelected READ allExistingsSelected NOTIFY allExistingsSelectedChanged)
    Q_PROPERTY(bool allConflictingSelected READ allConflictingSelected NOTIFY allConflictingSelectedChanged)

    struct ConflictInfo
    {
        QString mExistingFileName;
        QString mExistingSize;
        QString mConflictSize;
        QString mExistingDate;
        QString mConflictDate;
        QUrl mExistingPreviewUrl;
        QUrl mConflictPreviewUrl;
        // Both ticks start off, which means undecided; both on means keep both versions.
        bool mExistingSelected = false;
        bool mConflictSelected = false;
        // Full paths for applySolution(), not offered as roles. They are empty in a row whose
        // files could not be determined.
        QString mExistingFilePath;
        QString mConflictingFilePath;

        [[nodiscard]] bool isValid() const;
        [[nodiscard]] ConflictSolver::Solution solution() const;
    };

public:
    enum class SyncConflictRoles {
        // Starts at Qt::UserRole so that the values stay clear of Qt's own roles.
        ExistingFileName = Qt::UserRole,
        ExistingSize,
        ConflictSize,
        ExistingDate,
        ConflictDate,
        ExistingSelected,
        ConflictSelected,
        ExistingPreviewUrl,
        ConflictPreviewUrl,
    };
    Q_ENUM(SyncConflictRoles)

    explicit SyncConflictsModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] ActivityList conflictActivities() const { return _data; }
    [[nodiscard]] bool allExistingsSelected() const { return _allExistingsSelected; }
    [[nodiscard]] bool allConflictingSelected() const { return _allConflictingSelected; }

    void setExistingSelected(bool value, const QModelIndex &index, int role);
    void setConflictingSelected(bool value, const QModelIndex &index, int role);

public Q_SLOTS:
    void setConflictActivities(const Vyn::ActivityList &conflicts);
    void selectAllExisting(bool selected);
    void selectAllConflicting(bool selected);
    void applySolution();

Q_SIGNALS:
    void conflictActivitiesChanged();
    void allExistingsSelectedChanged();
    void allConflictingSelectedChanged();

private:
    void updateConflictsData();
    [[nodiscard]] bool isValidRow(const QModelIndex &index) const;

    ActivityList _data;
    // Parallel to _data: entry i describes activity i, so an activity without usable files still
    // gets an entry.
    QList<ConflictInfo> _conflictData;
    QLocale _locale;
    bool _allExistingsSelected = false;
    bool _allConflictingSelected = false;
};

} // namespace Vyn
