// The recipients a share search finds (OCS JSON), taken into the model the share dialog shows.

#include "fuzzapplication.h"
#include "filedetails/shareemodel.h"

#include <QGuiApplication>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication<QGuiApplication>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Vyn::ShareeModel model;
    model.shareesFetched(QJsonDocument::fromJson(Vyn::Fuzz::inputBytes(data, size)));
    const QList<int> roles = model.roleNames().keys();
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int role : roles)
            (void)model.data(model.index(row), role);
    }
    return 0;
}
