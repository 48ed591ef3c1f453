<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>Vyn::Folder</name>
    <message numerus="yes">
        <source>%1 and %n other file(s) are still not synced after earlier errors; they are tried again later.</source>
        <translation>
            <numerusform>%1 and %n other file are still not synced after earlier errors; they are tried again later.</numerusform>
            <numerusform>%1 and %n other files are still not synced after earlier errors; they are tried again later.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 and %n other file(s) could not be synced due to errors. See the log for details.</source>
        <translation>
            <numerusform>%1 and %n other file could not be synced due to errors. See the log for details.</numerusform>
            <numerusform>%1 and %n other files could not be synced due to errors. See the log for details.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 has and %n other file(s) have sync conflicts.</source>
        <translation>
            <numerusform>%1 and %n other file have sync conflicts.</numerusform>
            <numerusform>%1 and %n other files have sync conflicts.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Vyn::FolderStatusModel</name>
    <message numerus="yes">
        <source>Waiting for %n other folder(s) …</source>
        <translation>
            <numerusform>Waiting for %n other folder …</numerusform>
            <numerusform>Waiting for %n other folders …</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Vyn::Propagator</name>
    <message numerus="yes">
        <source>%1 (%n more file(s) could not be downloaded either)</source>
        <extracomment>%1 is the error of the first file; %n the number of further files that failed</extracomment>
        <translation>
            <numerusform>%1 (%n more file could not be downloaded either)</numerusform>
            <numerusform>%1 (%n more files could not be downloaded either)</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Vyn::User</name>
    <message numerus="yes">
        <source>%n notification(s)</source>
        <translation>
            <numerusform>%n notification</numerusform>
            <numerusform>%n notifications</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <translation>
            <numerusform>and %n more</numerusform>
            <numerusform>and %n more</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Vyn::UserStatusSelectorModel</name>
    <message numerus="yes">
        <source>%n minute(s)</source>
        <translation>
            <numerusform>%n minute</numerusform>
            <numerusform>%n minutes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hour(s)</source>
        <translation>
            <numerusform>%n hour</numerusform>
            <numerusform>%n hours</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n day(s)</source>
        <translation>
            <numerusform>%n day</numerusform>
            <numerusform>%n days</numerusform>
        </translation>
    </message>
</context>
</TS>
