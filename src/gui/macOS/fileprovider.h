#pragma once

#include <QObject>
#include <QPointer>

namespace Vyn::Mac {

class FileProviderService;
class FileProviderXPC;

/**
 * The entry point into the File Provider integration, in which each account is served as one
 * system-managed domain by an extension outside the application. It owns the report service of the
 * extensions and, once configured, the client that talks to them.
 *
 * The integration needs a system that offers File Provider domains; elsewhere the singleton and its
 * service exist all the same, available() is false and no client is ever made.
 */
class FileProvider : public QObject
{
    Q_OBJECT
public:
    /// The singleton; the first call creates it without a parent.
    static FileProvider *instance();
    ~FileProvider() override;

    /// Whether the running system offers File Provider domains.
    [[nodiscard]] static bool available();

    /// Creates the client of the extensions anew and brings it up; nothing where File Provider is
    /// not available.
    void configureXPC();

    /// The client of the extensions; null until configureXPC() made one.
    [[nodiscard]] FileProviderXPC *xpc() const;
    /// The service that receives the extensions' requests and reports; never null.
    [[nodiscard]] FileProviderService *service() const { return _service; }

private:
    explicit FileProvider(QObject *parent = nullptr);

    static FileProvider *_instance;
    QPointer<FileProviderXPC> _xpc;
    FileProviderService *_service = nullptr;
};

} // namespace Vyn::Mac
