/*
 * Finds the name of the graphics adapter, picks a graphics mode from it, and saves and restores
 * the floating-point environment. CompatibleCheck asks for the renderer string and hands it to the
 * black list. The string comes from an OpenGL context in this process or, when a probe program is
 * set, from a child process that is marked by an environment variable and answers on its standard
 * output. The program must therefore be set before the first query that should use it.
 */
#include "platform/graphics_probe.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

#include <cfenv>
#include <cstdio>

namespace vesk::platform {

bool is_Graphics_blacklisted_in(const QString& s)
{
    // Any "HD" series is new enough, whatever else the name says.
    if (s.contains(QStringLiteral(" HD")))
        return false;
    // Only blanks may stand between the name and the number: "Radeon 9600" and "Radeon X1300"
    // match, "Radeon RX 580" does not.
    static const QRegularExpression radeon(QStringLiteral("Radeon(\\s+)(X?[0-9]+)"));
    // Four digits starting with 0 to 7: "GeForce 7600" matches, while "GeForce 8800" and "GeForce
    // GTX 1080" do not.
    static const QRegularExpression geforce(QStringLiteral("GeForce(\\s+)([0-7][0-9][0-9][0-9])"));
    return s.contains(QStringLiteral("GMA"))
        || (s.contains(QStringLiteral("Intel(R)")) && s.contains(QStringLiteral("Chipset")))
        || radeon.match(s).hasMatch()
        || s.contains(QStringLiteral("GeForce2")) || s.contains(QStringLiteral("GeForce3"))
        || s.contains(QStringLiteral("GeForce4")) || s.contains(QStringLiteral("GeForce FX"))
        || geforce.match(s).hasMatch();
}

TDisplayReport ParseDisplayReport(const QString& report)
{
    TDisplayReport r;
    QString text = report;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        while (!line.isEmpty() && line.back().isSpace())
            line.chop(1);
        if (line.contains(QStringLiteral(" Displays:")))
            break;
        const bool chipset = line.contains(QStringLiteral(" Chipset Model:"));
        const bool vendor = line.contains(QStringLiteral(" Vendor:"));
        if (!chipset && !vendor)
            continue;
        // Section 1 ends at the next colon: " Chipset Model: A:B" yields "A".
        const QString value = line.section(QLatin1Char(':'), 1, 1).trimmed();
        if (chipset)
            r.Chipset = value;
        if (vendor)
            r.Vendor = value;
    }
    return r;
}

namespace {

constexpr char kProbeVariable[] = "VESK_ADAPTER_PROBE";

QString& ProbeProgram()
{
    static QString program;
    return program;
}

QString AdapterDescriptionHere()
{
    // Needs a GUI application; a context that cannot be made leaves the text empty.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    // The surface takes the format the context really got, since makeCurrent needs the two to be
    // compatible.
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto* renderer = context.functions()->glGetString(GL_RENDERER);
    QString name = renderer ? QString::fromUtf8(reinterpret_cast<const char*>(renderer)) : QString();
    context.doneCurrent();
    return name;
}

// The probe program's answer; empty when it cannot be started or fails.
QString AdapterDescriptionFrom(const QString& program)
{
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The mark goes into a copy of the environment, so only the child sees it and IsAdapterProbe
    // stays false here.
    env.insert(QString::fromLatin1(kProbeVariable), QStringLiteral("1"));
    probe.setProcessEnvironment(env);
    // The child's error output passes through to ours, which keeps driver messages out of the
    // answer read below.
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(program, {});
    // Blocks the caller for up to 20 seconds. A program that failed to start also ends up here,
    // because the wait returns false at once. After the kill, the short wait lets the process end
    // before probe is destroyed.
    if (!probe.waitForFinished(20000)) {
        probe.kill();
        probe.waitForFinished(1000);
        return {};
    }
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return {};
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

} // namespace

void SetAdapterProbeProgram(const QString& program) { ProbeProgram() = program; }

QString AdapterProbeProgram() { return ProbeProgram(); }

bool IsAdapterProbe() { return qEnvironmentVariableIsSet(kProbeVariable); }

// Calls AdapterDescriptionHere directly, not GetAdapterDescription, so a child cannot start a
// further child. The application object comes first because that function returns an empty text
// without one. An empty answer still exits with 0; only a failed flush gives 1, and the parent
// then drops the output.
int AnswerAdapterProbe(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    fputs(AdapterDescriptionHere().toUtf8().constData(), stdout);
    return fflush(stdout) == 0 ? 0 : 1;
}

QString GetAdapterDescription()
{
    if (!ProbeProgram().isEmpty())
        return AdapterDescriptionFrom(ProbeProgram());
    return AdapterDescriptionHere();
}

TGraphicsProbe GraphicsModeFor(const QString& adapterDescription)
{
    TGraphicsProbe probe;
    probe.AdapterName = adapterDescription;
    // An empty description matches no pattern, so a failed probe keeps mode 1.
    if (is_Graphics_blacklisted_in(adapterDescription))
        probe.Mode = 2;
    return probe;
}

TGraphicsProbe CompatibleCheck()
{
    try {
        return GraphicsModeFor(GetAdapterDescription());
    } catch (...) {
        return {};
    }
}

namespace {
// There is a single slot, so the two calls must pair without nesting: a second mask call would
// overwrite the saved environment with the masked one. Both belong on the same thread, as the
// floating-point environment is per thread.
std::fenv_t savedFpuEnv;
bool fpuSaved = false;
} // namespace

void MaskFPUExceptions()
{
    // feholdexcept saves the environment and sets non-stop (all masked) mode.
    fpuSaved = std::feholdexcept(&savedFpuEnv) == 0;
}

void RestoreFPUExceptions()
{
    // Without a successful save the slot holds nothing worth loading, so a lone or repeated
    // restore does nothing.
    if (fpuSaved)
        std::fesetenv(&savedFpuEnv);
    fpuSaved = false;
}

} // namespace vesk::platform
