#include "legalnotice.h"

#include "libsync/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Vyn {

namespace Ui {

struct LegalNotice
{
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *header = nullptr;
    QLabel *notice = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QPushButton *closeButton = nullptr;

    void setupUi(QDialog *dialog)
    {
        // A name set before the call is kept.
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("Vyn__LegalNotice"));
        dialog->resize(591, 360);
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

        header = new QLabel(dialog);
        header->setObjectName(QStringLiteral("header"));
        QFont font = header->font();
        font.setPointSize(20);
        font.setWeight(QFont::Bold);
        header->setFont(font);
        header->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
        verticalLayout->addWidget(header);

        notice = new QLabel(dialog);
        notice->setObjectName(QStringLiteral("notice"));
        // Stands in only until customizeStyle runs at the end of the constructor.
        notice->setText(QStringLiteral("TextLabel"));
        notice->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
        // The stretch of 1 gives spare height to the notice, while header and button row keep
        // theirs.
        verticalLayout->addWidget(notice, 1);

        horizontalLayout = new QHBoxLayout;
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        // The expanding spacer takes the free width and pushes the button to the far end of the
        // row.
        horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        closeButton = new QPushButton(dialog);
        closeButton->setObjectName(QStringLiteral("closeButton"));
        horizontalLayout->addWidget(closeButton);
        verticalLayout->addLayout(horizontalLayout);

        // Qualified from the global namespace because inside Ui the plain name LegalNotice means
        // this struct, which has no tr().
        header->setText(::Vyn::LegalNotice::tr("Legal notice"));
        closeButton->setText(::Vyn::LegalNotice::tr("Close"));
    }
};

} // namespace Ui

LegalNotice::LegalNotice(QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::LegalNotice>())
{
    _ui->setupUi(this);
    setWindowTitle(QString());
    connect(_ui->closeButton, &QPushButton::clicked, this, &LegalNotice::accept);
    customizeStyle();
}

// Defined here, where Ui::LegalNotice is complete; the header only declares it, and unique_ptr
// needs the full type to delete it.
LegalNotice::~LegalNotice() = default;

void LegalNotice::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        customizeStyle();
        break;
    default:
        break;
    }
    QDialog::changeEvent(event);
}

void LegalNotice::customizeStyle()
{
    // Built anew on each call, since the colour replacement below changes the string in place.
    QString notice = tr("<p>Copyright 2017-2026 Holvane GmbH<br />"
                        "Copyright 2012-2026 Tessvel GmbH</p>");
    notice += tr("<p>Licensed under the GNU General Public License (GPL) Version 2.0 or any later version.</p>");
    notice += QStringLiteral("<p>&nbsp;</p>");
    notice += Theme::instance()->aboutDetails();

    // Has to follow the last append, so that links in the theme's details are covered too, and
    // precede setText.
    Theme::instance()->replaceLinkColorStringBackgroundAware(notice);

    _ui->notice->setTextInteractionFlags(Qt::TextBrowserInteraction);
    _ui->notice->setText(notice);
    _ui->notice->setWordWrap(true);
    // Clicked links open through the desktop instead of emitting linkActivated.
    _ui->notice->setOpenExternalLinks(true);
}

} // namespace Vyn
