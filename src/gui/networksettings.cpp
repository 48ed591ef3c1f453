/*
 * Shows the proxy and bandwidth limits of one account and writes the user's changes back to it. A
 * plain struct creates the widgets and keeps pointers to them, while the page class moves values
 * between those widgets and the account. The constructor depends on order: build the widgets,
 * connect the slots that show or hide parts, load the stored values, then connect the slots that
 * save, so that loading does not count as an edit. Saving reads the form again, updates the
 * account and has the account manager store it.
 */
#include "networksettings.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "folderman.h"
#include "settingsswitch.h"
#include "libsync/theme.h"
#include "libsync/account.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHostAddress>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Vyn {

namespace Ui {

// Owns nothing itself: the widgets belong to their Qt parents, and the layouts to the widget or
// outer layout that holds them. Until setupUi() has run the pointers are null, so it must come
// before any other use.
struct NetworkSettings
{
    QGridLayout *gridLayout_3 = nullptr;
    QGroupBox *proxyGroupBox = nullptr;
    QGridLayout *gridLayout = nullptr;
    QRadioButton *noProxyRadioButton = nullptr;
    QRadioButton *systemProxyRadioButton = nullptr;
    QRadioButton *manualProxyRadioButton = nullptr;
    QHBoxLayout *horizontalLayout_7 = nullptr;
    QWidget *manualSettings = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QHBoxLayout *horizontalLayout_8 = nullptr;
    QComboBox *typeComboBox = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QLabel *hostLabel = nullptr;
    QLineEdit *hostLineEdit = nullptr;
    QLabel *label = nullptr;
    QSpinBox *portSpinBox = nullptr;
    QHBoxLayout *authRequiredLayout = nullptr;
    QLabel *authRequiredLabel = nullptr;
    SettingsSwitch *authRequiredcheckBox = nullptr;
    QWidget *authWidgets = nullptr;
    QHBoxLayout *horizontalLayout_2 = nullptr;
    QLineEdit *userLineEdit = nullptr;
    QLineEdit *passwordLineEdit = nullptr;
    QLabel *labelLocalhost = nullptr;
    QButtonGroup *proxyButtonGroup = nullptr;
    QHBoxLayout *horizontalLayout_5 = nullptr;

    /// One direction's bandwidth box: "No limit", or "Limit to" with the limit and its unit, which
    /// show only while "Limit to" is chosen.
    struct BandwidthLimit
    {
        QGroupBox *box = nullptr;
        QGridLayout *grid = nullptr;
        QRadioButton *noLimitRadioButton = nullptr;
        QRadioButton *limitRadioButton = nullptr;
        QHBoxLayout *row = nullptr;
        QSpinBox *spinBox = nullptr;
        QLabel *spinBoxLabel = nullptr;

        /// Builds the box; its widgets' names start with @p direction ("download": "downloadBox",
        /// "noDownloadLimitRadioButton", "downloadLimitRadioButton", "downloadSpinBox", ...).
        void setupUi(QWidget *page, const QString &direction, const char *gridName, const char *rowName, int minimum, int start)
        {
            // Turns "download" into "Download", so that the template below yields
            // "noDownloadLimitRadioButton". The direction must not be empty, because its first
            // character is read unconditionally.
            const QString capitalised = direction.at(0).toUpper() + direction.mid(1);
            const auto named = [](auto *object, const QString &name) {
                object->setObjectName(name);
                return object;
            };
            box = named(new QGroupBox(page), direction + QStringLiteral("Box"));
            box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
            box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            grid = named(new QGridLayout(box), QString::fromLatin1(gridName));
            grid->setVerticalSpacing(6);
            // The left and right margins stay as the style gives them; only the top and bottom are
            // set to 9.
            const auto m = grid->contentsMargins();
            grid->setContentsMargins(m.left(), 9, m.right(), 9);
            noLimitRadioButton = named(new QRadioButton(box), QStringLiteral("no%1LimitRadioButton").arg(capitalised));
            // The two radio buttons exclude each other because they share the box as parent. The
            // other direction has its own box, so its choice is independent.
            noLimitRadioButton->setChecked(true);
            grid->addWidget(noLimitRadioButton, 0, 0, 1, 2);
            limitRadioButton = named(new QRadioButton(box), direction + QStringLiteral("LimitRadioButton"));
            grid->addWidget(limitRadioButton, 1, 0);
            row = named(new QHBoxLayout, QString::fromLatin1(rowName));
            spinBox = named(new QSpinBox(box), direction + QStringLiteral("SpinBox"));
            // A spin box clamps its value to the current range, which is 0 to 99 by default, so
            // the range is widened before the value is set.
            spinBox->setRange(minimum, 999999);
            spinBox->setValue(start);
            row->addWidget(spinBox);
            spinBoxLabel = named(new QLabel(box), direction + QStringLiteral("SpinBoxLabel"));
            row->addWidget(spinBoxLabel);
            grid->addLayout(row, 2, 0);
            // These connections react only to a change of the button. The state at the start has
            // to be applied separately, through showLimitWhenChosen().
            QObject::connect(limitRadioButton, &QAbstractButton::toggled, spinBox, &QWidget::setVisible);
            QObject::connect(limitRadioButton, &QAbstractButton::toggled, spinBoxLabel, &QWidget::setVisible);
        }

        // The texts are looked up through the page class, since this struct is no QObject and has
        // no tr() of its own. The full name is needed because inside Ui the bare name
        // NetworkSettings means the widget struct.
        void retranslateUi(const QString &title)
        {
            using Owner = ::Vyn::NetworkSettings;
            box->setTitle(title);
            limitRadioButton->setText(Owner::tr("Limit to"));
            noLimitRadioButton->setText(Owner::tr("No limit"));
            spinBoxLabel->setText(Owner::tr("KBytes/s"));
        }

        /// Shows the limit while "Limit to" is chosen.
        void showLimitWhenChosen() const
        {
            // Needed once after loading: if the stored choice is "No limit", the button never
            // toggles, and without this call the spin box and its unit would appear although no
            // limit is chosen.
            spinBox->setVisible(limitRadioButton->isChecked());
            spinBoxLabel->setVisible(limitRadioButton->isChecked());
        }
    };
    BandwidthLimit download;
    BandwidthLimit upload;

    // Creates a named child widget. The parent deletes it, so the returned pointer must not be
    // deleted by the caller.
    template<typename W>
    static W *make(QWidget *parent, const char *name)
    {
        auto *w = new W(parent);
        w->setObjectName(QString::fromLatin1(name));
        return w;
    }

    // Creates a named layout without a parent. The caller has to add it to another layout, which
    // then takes ownership; until then nothing would delete it.
    template<typename L>
    static L *layout(const char *name)
    {
        auto *l = new L;
        l->setObjectName(QString::fromLatin1(name));
        return l;
    }

    // The layout that receives the spacer through addItem() becomes its owner. It asks for 40 by
    // 20 pixels and takes up spare width, not spare height.
    static QSpacerItem *spacer() { return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum); }

    // Builds the page from top to bottom, with the proxy box in row 0 and the two bandwidth boxes
    // side by side in row 1, and sets the texts last, once their widgets exist. It is meant to run
    // once on a page that has no layout yet.
    void setupUi(QWidget *page)
    {
        if (page->objectName().isEmpty())
            page->setObjectName(QStringLiteral("Vyn__NetworkSettings"));
        gridLayout_3 = new QGridLayout(page);
        gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));

        proxyGroupBox = make<QGroupBox>(page, "proxyGroupBox");
        proxyGroupBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        gridLayout = new QGridLayout(proxyGroupBox);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        // This variable is reused for other layouts further down, so it has to be read afresh from
        // each layout before one side is changed.
        auto margins = gridLayout->contentsMargins();
        margins.setBottom(0);
        gridLayout->setContentsMargins(margins);
        noProxyRadioButton = make<QRadioButton>(proxyGroupBox, "noProxyRadioButton");
        // This is also the fallback: loadProxySettings() leaves this button chosen when the
        // account holds a proxy type the page does not offer.
        noProxyRadioButton->setChecked(true);
        gridLayout->addWidget(noProxyRadioButton, 0, 0);
        systemProxyRadioButton = make<QRadioButton>(proxyGroupBox, "systemProxyRadioButton");
        gridLayout->addWidget(systemProxyRadioButton, 1, 0);
        manualProxyRadioButton = make<QRadioButton>(proxyGroupBox, "manualProxyRadioButton");
        gridLayout->addWidget(manualProxyRadioButton, 2, 0);
        gridLayout->addItem(spacer(), 2, 2);

        horizontalLayout_7 = layout<QHBoxLayout>("horizontalLayout_7");
        manualSettings = make<QWidget>(proxyGroupBox, "manualSettings");
        manualSettings->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        verticalLayout = new QVBoxLayout(manualSettings);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        margins = verticalLayout->contentsMargins();
        margins.setRight(0);
        verticalLayout->setContentsMargins(margins);

        horizontalLayout_8 = layout<QHBoxLayout>("horizontalLayout_8");
        typeComboBox = make<QComboBox>(manualSettings, "typeComboBox");
        typeComboBox->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
        horizontalLayout_8->addWidget(typeComboBox);
        horizontalLayout_8->addItem(spacer());
        verticalLayout->addLayout(horizontalLayout_8);

        horizontalLayout = layout<QHBoxLayout>("horizontalLayout");
        hostLabel = make<QLabel>(manualSettings, "hostLabel");
        horizontalLayout->addWidget(hostLabel);
        hostLineEdit = make<QLineEdit>(manualSettings, "hostLineEdit");
        QSizePolicy hostPolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        hostPolicy.setHorizontalStretch(1);
        hostLineEdit->setSizePolicy(hostPolicy);
        horizontalLayout->addWidget(hostLineEdit);
        label = make<QLabel>(manualSettings, "label");
        label->setText(QStringLiteral(":"));
        horizontalLayout->addWidget(label);
        portSpinBox = make<QSpinBox>(manualSettings, "portSpinBox");
        portSpinBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        // Port 0 cannot be shown here, which is why loading replaces a stored 0 with 8080 instead
        // of letting the box clamp it to 1.
        portSpinBox->setRange(1, 65535);
        portSpinBox->setValue(8080);
        horizontalLayout->addWidget(portSpinBox);
        verticalLayout->addLayout(horizontalLayout);

        authRequiredLayout = layout<QHBoxLayout>("authRequiredLayout");
        authRequiredLabel = make<QLabel>(manualSettings, "authRequiredLabel");
        authRequiredLayout->addWidget(authRequiredLabel);
        authRequiredLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        authRequiredcheckBox = make<SettingsSwitch>(manualSettings, "authRequiredcheckBox");
        // The switch and the two credential fields start disabled one by one. Enabling their
        // parent would not undo that, so the constructor enables each of them explicitly.
        authRequiredcheckBox->setEnabled(false);
        authRequiredLayout->addWidget(authRequiredcheckBox);
        authRequiredLabel->setBuddy(authRequiredcheckBox);
        verticalLayout->addLayout(authRequiredLayout);

        authWidgets = make<QWidget>(manualSettings, "authWidgets");
        horizontalLayout_2 = new QHBoxLayout(authWidgets);
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
        horizontalLayout_2->setContentsMargins(0, 0, 0, 9);
        userLineEdit = make<QLineEdit>(authWidgets, "userLineEdit");
        QSizePolicy userPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        userPolicy.setHorizontalStretch(1);
        userLineEdit->setSizePolicy(userPolicy);
        userLineEdit->setEnabled(false);
        horizontalLayout_2->addWidget(userLineEdit);
        passwordLineEdit = make<QLineEdit>(authWidgets, "passwordLineEdit");
        QSizePolicy passwordPolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        passwordPolicy.setHorizontalStretch(1);
        passwordLineEdit->setSizePolicy(passwordPolicy);
        passwordLineEdit->setEchoMode(QLineEdit::Password);
        passwordLineEdit->setEnabled(false);
        horizontalLayout_2->addWidget(passwordLineEdit);
        verticalLayout->addWidget(authWidgets);

        labelLocalhost = make<QLabel>(manualSettings, "labelLocalhost");
        verticalLayout->addWidget(labelLocalhost);

        horizontalLayout_7->addWidget(manualSettings);
        horizontalLayout_7->addItem(spacer());
        gridLayout->addLayout(horizontalLayout_7, 3, 0, 1, 3);

        // The shared parent already makes the three buttons exclusive. The group adds a single
        // buttonClicked signal for all of them, which fires for a user's click but not for
        // setChecked().
        proxyButtonGroup = new QButtonGroup(page);
        proxyButtonGroup->setObjectName(QStringLiteral("proxyButtonGroup"));
        proxyButtonGroup->addButton(noProxyRadioButton);
        proxyButtonGroup->addButton(systemProxyRadioButton);
        proxyButtonGroup->addButton(manualProxyRadioButton);
        gridLayout_3->addWidget(proxyGroupBox, 0, 0);

        horizontalLayout_5 = layout<QHBoxLayout>("horizontalLayout_5");
        margins = horizontalLayout_5->contentsMargins();
        horizontalLayout_5->setContentsMargins(margins.left(), 0, margins.right(), 0);
        // The last two arguments are the lowest value and the starting value. A download limit may
        // be 0, whereas an upload limit starts at 1; the starting values 80 and 10 last until
        // loadBWLimitSettings() replaces them.
        download.setupUi(page, QStringLiteral("download"), "gridLayout_2", "horizontalLayout_3", 0, 80);
        download.spinBoxLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        horizontalLayout_5->addWidget(download.box);
        upload.setupUi(page, QStringLiteral("upload"), "gridLayout_4", "horizontalLayout_4", 1, 10);
        horizontalLayout_5->addWidget(upload.box);
        gridLayout_3->addLayout(horizontalLayout_5, 1, 0);


        using Owner = ::Vyn::NetworkSettings;
        proxyGroupBox->setTitle(Owner::tr("Proxy Settings"));
        noProxyRadioButton->setText(Owner::tr("No proxy"));
        systemProxyRadioButton->setText(Owner::tr("Use system proxy"));
        manualProxyRadioButton->setText(Owner::tr("Manually specify proxy"));
        hostLabel->setText(Owner::tr("Host"));
        authRequiredLabel->setText(Owner::tr("Proxy server requires authentication"));
        labelLocalhost->setText(Owner::tr("Note: proxy settings have no effects for accounts on localhost"));
        download.retranslateUi(Owner::tr("Download Bandwidth"));
        upload.retranslateUi(Owner::tr("Upload Bandwidth"));
    }
};

} // namespace Ui

// The account must not be null, because the stored limits are read from it without a check.
NetworkSettings::NetworkSettings(const AccountPtr &account, QWidget *parent)
    : QWidget(parent)
    , _ui(std::make_unique<Ui::NetworkSettings>())
    , _account(account)
{
    _ui->setupUi(this);
    setAutoFillBackground(false);

    // The toggled signal connected below fires only on a change, so the manual block has to be
    // hidden here while "No proxy" is the initial choice.
    _ui->manualSettings->setVisible(_ui->manualProxyRadioButton->isChecked());
    _ui->proxyGroupBox->setVisible(true);

    _ui->hostLineEdit->setPlaceholderText(tr("Hostname of proxy server"));
    _ui->userLineEdit->setPlaceholderText(tr("Username for proxy server"));
    _ui->passwordLineEdit->setPlaceholderText(tr("Password for proxy server"));
    // Each entry carries its proxy type as item data. Loading finds the entry by that data and
    // saving reads it back, so the order and the translated texts can change without affecting
    // what is stored.
    _ui->typeComboBox->addItem(tr("HTTP(S) proxy"), QNetworkProxy::HttpProxy);
    _ui->typeComboBox->addItem(tr("SOCKS5 proxy"), QNetworkProxy::Socks5Proxy);

    // From here on authWidgets alone decides whether user name and password can be edited. It
    // follows the switch, and disabling it disables both fields with it.
    _ui->authRequiredcheckBox->setEnabled(true);
    _ui->userLineEdit->setEnabled(true);
    _ui->passwordLineEdit->setEnabled(true);
    _ui->authWidgets->setEnabled(_ui->authRequiredcheckBox->isChecked());

    // These three connections come before loading on purpose: when the stored values are put into
    // the buttons, the dependent parts follow by themselves.
    connect(_ui->authRequiredcheckBox, &QAbstractButton::toggled, _ui->authWidgets, &QWidget::setEnabled);
    connect(_ui->manualProxyRadioButton, &QAbstractButton::toggled, _ui->manualSettings, &QWidget::setVisible);
    connect(_ui->manualProxyRadioButton, &QAbstractButton::toggled, this, &NetworkSettings::checkAccountLocalhost);

    // Has to run before the save connections below. With a stored SOCKS5 proxy, loading first
    // moves the combo box from entry 0 to 1; a connected save would then find "No proxy" still
    // chosen and the host still empty, and would overwrite the stored settings with that.
    loadProxySettings();

    connect(_ui->typeComboBox, &QComboBox::currentIndexChanged, this, &NetworkSettings::saveProxySettings);
    connect(_ui->proxyButtonGroup, &QButtonGroup::buttonClicked, this, &NetworkSettings::saveProxySettings);
    // The text fields and the port save on editingFinished, that is on Enter or when focus leaves,
    // so a half-typed host does not start a connection attempt at each key.
    connect(_ui->hostLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_ui->userLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_ui->passwordLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_ui->portSpinBox, &QAbstractSpinBox::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_ui->authRequiredcheckBox, &QAbstractButton::toggled, this, &NetworkSettings::saveProxySettings);
    // The empty-host mark follows each keystroke, unlike saving, so the red border goes away as
    // soon as a character is typed.
    connect(_ui->hostLineEdit, &QLineEdit::textChanged, this, &NetworkSettings::checkEmptyProxyHost);

    checkEmptyProxyHost();
    checkAccountLocalhost();

    // The values are loaded before the loop connects anything, because setValue() on a spin box
    // emits valueChanged and would otherwise save while only part of the limits is loaded.
    loadBWLimitSettings();
    for (const Ui::NetworkSettings::BandwidthLimit *limit : {&_ui->download, &_ui->upload}) {
        limit->showLimitWhenChosen();
        // The clicked signal is enough for the buttons, as only the user changes them after this
        // point. Choosing either button of a pair saves both directions.
        connect(limit->limitRadioButton, &QAbstractButton::clicked, this, &NetworkSettings::saveBWLimitSettings);
        connect(limit->noLimitRadioButton, &QAbstractButton::clicked, this, &NetworkSettings::saveBWLimitSettings);
        connect(limit->spinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
    }
}

// Defined here rather than in the header, where the widget struct is only declared: the unique_ptr
// needs the complete type to delete it.
NetworkSettings::~NetworkSettings() = default;

QSize NetworkSettings::sizeHint() const
{
    // The preferred width is fixed at 720, while the height still comes from the layout.
    return {720, QWidget::sizeHint().height()};
}

void NetworkSettings::loadProxySettings()
{
    // When the theme forces the system proxy, the account's own proxy values are neither read nor
    // changed. Disabling the box also disables the host field inside it, so checkEmptyProxyHost()
    // does not mark it as empty.
    if (Theme::instance()->forceSystemNetworkProxy()) {
        _ui->systemProxyRadioButton->setChecked(true);
        _ui->proxyGroupBox->setEnabled(false);
        return;
    }
    const int type = _account->proxyType();
    const int port = _account->proxyPort();
    switch (type) {
    case QNetworkProxy::DefaultProxy:
        _ui->systemProxyRadioButton->setChecked(true);
        break;
    case QNetworkProxy::NoProxy:
        _ui->noProxyRadioButton->setChecked(true);
        break;
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::HttpProxy:
        // The entry is chosen before the manual button, and findData() gives 0 for HTTP and 1 for
        // SOCKS5, in the order the constructor added them.
        _ui->typeComboBox->setCurrentIndex(_ui->typeComboBox->findData(type));
        _ui->manualProxyRadioButton->setChecked(true);
        break;
    // Qt's other proxy types have no button here, so "No proxy" stays chosen from setupUi().
    default:
        break;
    }
    // The fields are filled whatever the type is, so a host saved earlier appears again when the
    // user switches back to the manual proxy.
    _ui->hostLineEdit->setText(_account->proxyHostName());
    _ui->portSpinBox->setValue(port == 0 ? 8080 : port);
    _ui->authRequiredcheckBox->setChecked(_account->proxyNeedsAuth());
    _ui->userLineEdit->setText(_account->proxyUser());
    _ui->passwordLineEdit->setText(_account->proxyPassword());
}

void NetworkSettings::loadBWLimitSettings()
{
    // Goes by the number behind the setting: 1 or more selects "Limit to", anything lower selects
    // "No limit".
    const auto show = [](const Ui::NetworkSettings::BandwidthLimit &limit, Account::AccountNetworkTransferLimitSetting setting) {
        (int(setting) >= 1 ? limit.limitRadioButton : limit.noLimitRadioButton)->setChecked(true);
    };
    show(_ui->download, _account->downloadLimitSetting());
    show(_ui->upload, _account->uploadLimitSetting());
    // The cap is applied while the value is still unsigned. Converted first, 4000000000 would
    // become a negative int and end up as the lowest limit; this way it shows as 999999. A stored
    // upload limit of 0 shows as 1, the minimum of that box.
    _ui->download.spinBox->setValue(int(qMin<unsigned int>(_account->downloadLimit(), 999999)));
    _ui->upload.spinBox->setValue(int(qMin<unsigned int>(_account->uploadLimit(), 999999)));
}

// Writes the complete proxy form whichever field has changed, so the slot can serve all the
// signals and ignores their arguments.
void NetworkSettings::saveProxySettings()
{
    checkEmptyProxyHost();
    const QString user = _ui->userLineEdit->text();
    const QString password = _ui->passwordLineEdit->text();
    const QString host = _ui->hostLineEdit->text();
    const int port = _ui->portSpinBox->value();
    const bool needsAuth = _ui->authRequiredcheckBox->isChecked();

    auto type = QNetworkProxy::NoProxy;
    if (_ui->noProxyRadioButton->isChecked()) {
        type = QNetworkProxy::NoProxy;
    } else if (_ui->systemProxyRadioButton->isChecked()) {
        type = QNetworkProxy::DefaultProxy;
    } else if (_ui->manualProxyRadioButton->isChecked()) {
        // A manual proxy without a host cannot be used, so it is stored as no proxy. With SOCKS5
        // selected, an empty host gives NoProxy and the host "proxyhost" gives Socks5Proxy. Port
        // and credentials are passed on in both cases.
        type = host.isEmpty() ? QNetworkProxy::NoProxy
                              : QNetworkProxy::ProxyType(_ui->typeComboBox->currentData().toInt());
    }

    if (_account) {
        // The settings are replaced before the new connection attempt, so that it goes through the
        // new proxy. An account the manager has no state for skips the attempt and is still saved.
        _account->setProxySettings(type, host, port, needsAuth, user, password);
        if (const AccountStatePtr state = AccountManager::instance()->accountFromUserId(_account->userIdAtHostWithPort()))
            state->freshConnectionAttempt();
        AccountManager::instance()->saveAccount(_account);
    }
}

// Writes both directions whichever one changed. The number is stored under "No limit" too, so it
// is there again when the user returns to "Limit to".
void NetworkSettings::saveBWLimitSettings()
{
    using Setting = Account::AccountNetworkTransferLimitSetting;
    const Setting download = _ui->download.limitRadioButton->isChecked() ? Setting::ManualLimit : Setting::NoLimit;
    const Setting upload = _ui->upload.limitRadioButton->isChecked() ? Setting::ManualLimit : Setting::NoLimit;
    if (_account) {
        _account->setDownloadLimitSetting(download);
        // The spin boxes do not go below 0 for download and 1 for upload, so the conversion to
        // unsigned keeps the value.
        _account->setDownloadLimit(unsigned(_ui->download.spinBox->value()));
        _account->setUploadLimitSetting(upload);
        _account->setUploadLimit(unsigned(_ui->upload.spinBox->value()));
        AccountManager::instance()->saveAccount(_account);
    }
    // Comes after the account has been updated, since the folders are told only that the limits
    // changed and get the account to read them from.
    FolderMan::instance()->setDirtyNetworkLimits(_account);
}

void NetworkSettings::checkEmptyProxyHost()
{
    // A field counts as disabled when a parent is, which covers the forced system proxy. It does
    // not matter whether the field is visible, so the mark is already right when the manual block
    // opens. An empty style sheet restores the normal border.
    if (_ui->hostLineEdit->isEnabled() && _ui->hostLineEdit->text().isEmpty())
        _ui->hostLineEdit->setStyleSheet(QStringLiteral("border: 1px solid red"));
    else
        _ui->hostLineEdit->setStyleSheet(QString());
}

// Looks at the accounts of the whole application, not just the one on this page, and one local
// account is enough to show the note.
void NetworkSettings::checkAccountLocalhost()
{
    bool visible = false;
    if (_ui->manualProxyRadioButton->isChecked()) {
        const auto accounts = AccountManager::instance()->accounts();
        for (const AccountStatePtr &state : accounts) {
            // QUrl gives an IPv6 host without its brackets.
            const QString host = state->account()->url().host(QUrl::FullyDecoded);
            // The name needs its own comparison, because QHostAddress parses only numeric
            // addresses and does no lookup. For any other name it yields a null address, which is
            // not loopback; numeric IPv4 and IPv6 loopback hosts match through the second test.
            if (host == QLatin1String("localhost") || QHostAddress(host).isLoopback()) {
                visible = true;
                break;
            }
        }
    }
    _ui->labelLocalhost->setVisible(visible);
}

void NetworkSettings::showEvent(QShowEvent *event)
{
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored, and leave the choice alone. When the application itself shows the page, a manual
    // proxy left without a host falls back to "No proxy".
    if (!event->spontaneous() && _ui->manualProxyRadioButton->isChecked() && _ui->hostLineEdit->text().isEmpty()) {
        _ui->noProxyRadioButton->setChecked(true);
        checkEmptyProxyHost();
        // Has to be called explicitly, because setChecked() does not emit the buttonClicked signal
        // that normally triggers saving.
        saveProxySettings();
    }
    // Accounts may have been added or removed while the page was hidden, so the note is worked out
    // again at each showing.
    checkAccountLocalhost();
    QWidget::showEvent(event);
}

} // namespace Vyn
