<?xml version="1.0" encoding="utf-8"?>
<!-- SPDX-License-Identifier: MIT -->
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>CentralLink</name>
    <message>
        <location filename="../src/link/central_link.cpp" line="260"/>
        <source>Verbinding is geweigerd</source>
        <translation>Connection refused</translation>
    </message>
    <message>
        <location filename="../src/link/central_link.cpp" line="262"/>
        <source>Tijdslimiet voor verbinding overschreden</source>
        <translation>Connection timed out</translation>
    </message>
    <message>
        <location filename="../src/link/central_link.cpp" line="264"/>
        <source>Host niet gevonden</source>
        <translation>Host not found</translation>
    </message>
    <message>
        <location filename="../src/link/central_link.cpp" line="266"/>
        <source>Netwerkfout</source>
        <translation>Network error</translation>
    </message>
    <message>
        <location filename="../src/link/central_link.cpp" line="268"/>
        <source>De centrale PC heeft de verbinding gesloten</source>
        <translation>The central PC closed the connection</translation>
    </message>
    <message>
        <location filename="../src/link/central_link.cpp" line="270"/>
        <source>Toegang geweigerd</source>
        <translation>Permission denied</translation>
    </message>
</context>
<context>
    <name>Desk</name>
    <message>
        <location filename="../src/ui/desk.cpp" line="152"/>
        <source>Verbinding OK</source>
        <translation>Connection OK</translation>
    </message>
    <message>
        <location filename="../src/ui/desk.cpp" line="152"/>
        <source>Verbinding</source>
        <translation>Connection</translation>
    </message>
    <message>
        <location filename="../src/ui/desk.cpp" line="154"/>
        <source>Connect</source>
        <translation>Connect</translation>
    </message>
    <message>
        <location filename="../src/ui/desk.cpp" line="84"/>
        <source>Instellingen</source>
        <translation>Settings</translation>
    </message>
    <message>
        <location filename="../src/ui/desk.cpp" line="85"/>
        <source>De instellingen bevatten fouten; Orlavid gebruikt daarvoor de standaardwaarden.</source>
        <translation>The settings contain errors; Orlavid uses the default values for them.</translation>
    </message>
    <message>
        <location filename="../src/ui/desk.cpp" line="95"/>
        <source>Tik de eerste twee letters van je voornaam</source>
        <translation>Type the first two letters of your first name</translation>
    </message>
    <message>
        <location filename="../src/ui/desk.cpp" line="170"/>
        <source>Verbonden met de centrale PC</source>
        <translation>Connected to the central PC</translation>
    </message>
    <message>
        <location filename="../src/ui/desk.cpp" line="175"/>
        <source>Niet verbonden met de centrale PC; volgende poging om %1</source>
        <translation>Not connected to the central PC; next attempt at %1</translation>
    </message>
    <message>
        <location filename="../src/ui/desk.cpp" line="180"/>
        <source>Niet verbonden met de centrale PC; verbinding wordt gemaakt</source>
        <translation>Not connected to the central PC; connecting</translation>
    </message>
    <message>
        <location filename="../src/ui/desk.cpp" line="183"/>
        <source>Niet verbonden met de centrale PC</source>
        <translation>Not connected to the central PC</translation>
    </message>
    <message>
        <location filename="../src/ui/desk.cpp" line="193"/>
        <source>Afdrukken</source>
        <translation>Print</translation>
    </message>
    <message>
        <location filename="../src/ui/desk.cpp" line="218"/>
        <source>Afsluiten</source>
        <translation>Quit</translation>
    </message>
    <message>
        <location filename="../src/ui/desk.cpp" line="218"/>
        <source>Ben je zeker dat je wil stoppen ?</source>
        <translation>Are you sure you want to quit ?</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <location filename="../src/ui/main_window.cpp" line="55"/>
        <source>Orlavid</source>
        <translation>Orlavid</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="95"/>
        <source>Verbinding met PC : </source>
        <translation>Connection to PC : </translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="98"/>
        <source>Naam :</source>
        <translation>Name :</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="119"/>
        <location filename="../src/ui/main_window.cpp" line="258"/>
        <source>Start Timer %1</source>
        <translation>Start Timer %1</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="124"/>
        <source>Pause Timer %1</source>
        <translation>Pause Timer %1</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="133"/>
        <location filename="../src/ui/main_window.cpp" line="161"/>
        <location filename="../src/ui/main_window.cpp" line="167"/>
        <location filename="../src/ui/main_window.cpp" line="328"/>
        <source>min</source>
        <translation>min</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="138"/>
        <location filename="../src/ui/main_window.cpp" line="163"/>
        <location filename="../src/ui/main_window.cpp" line="169"/>
        <location filename="../src/ui/main_window.cpp" line="330"/>
        <source>sec</source>
        <translation>sec</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="156"/>
        <source>Aantal calls vandaag :</source>
        <translation>Calls today :</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="159"/>
        <source>Gemiddelde duur :</source>
        <translation>Average :</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="165"/>
        <source>Duur laatste call :</source>
        <translation>Last call :</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="171"/>
        <source>Undo Last</source>
        <translation>Undo Last</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="176"/>
        <source>Stats</source>
        <translation>Stats</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="179"/>
        <source>Huidige Tijd :</source>
        <translation>Time :</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="248"/>
        <source>Stop Timer %1</source>
        <translation>Stop Timer %1</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="249"/>
        <source>Lijn %1: gesprek beëindigen</source>
        <translation>Line %1: end the call</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="250"/>
        <source>Lijn %1: loopt</source>
        <translation>Line %1: running</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="253"/>
        <source>Restart Timer %1</source>
        <translation>Restart Timer %1</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="254"/>
        <source>Lijn %1: gesprek hervatten</source>
        <translation>Line %1: resume the call</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="255"/>
        <source>Lijn %1: gepauzeerd</source>
        <translation>Line %1: paused</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="259"/>
        <location filename="../src/ui/main_window.cpp" line="311"/>
        <source>Lijn %1: gesprek starten</source>
        <translation>Line %1: start a call</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="260"/>
        <location filename="../src/ui/main_window.cpp" line="312"/>
        <source>Lijn %1: vrij</source>
        <translation>Line %1: free</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="308"/>
        <source>Orlavid, gesprekstimer</source>
        <translation>Orlavid, call timer</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="313"/>
        <source>Lijn %1: pauzeren</source>
        <translation>Line %1: pause</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="314"/>
        <source>Lijn %1: minuten</source>
        <translation>Line %1: minutes</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="315"/>
        <source>Lijn %1: seconden</source>
        <translation>Line %1: seconds</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="317"/>
        <source>Aantal calls vandaag</source>
        <translation>Calls today</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="318"/>
        <source>Gemiddelde duur: minuten</source>
        <translation>Average: minutes</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="319"/>
        <source>Gemiddelde duur: seconden</source>
        <translation>Average: seconds</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="320"/>
        <source>Duur laatste call: minuten</source>
        <translation>Last call: minutes</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="321"/>
        <source>Duur laatste call: seconden</source>
        <translation>Last call: seconds</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="322"/>
        <source>Huidige tijd</source>
        <translation>Current time</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="323"/>
        <source>Laatste call ongedaan maken</source>
        <translation>Undo the last call</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="324"/>
        <source>Statistieken per uur</source>
        <translation>Statistics per hour</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="325"/>
        <source>Naam</source>
        <translation>Name</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="326"/>
        <source>Verbinding met PC</source>
        <translation>Connection to PC</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="329"/>
        <source>minuten</source>
        <translation>minutes</translation>
    </message>
    <message>
        <location filename="../src/ui/main_window.cpp" line="331"/>
        <source>seconden</source>
        <translation>seconds</translation>
    </message>
</context>
<context>
    <name>PrintSystem</name>
    <message>
        <location filename="../src/report/print_system.cpp" line="78"/>
        <source>Het rapport is niet afgedrukt.</source>
        <translation>The report was not printed.</translation>
    </message>
    <message>
        <location filename="../src/report/print_system.cpp" line="83"/>
        <source>De afdrukbibliotheek libcups.so.2 is niet gevonden.</source>
        <translation>The printing library libcups.so.2 was not found.</translation>
    </message>
    <message>
        <location filename="../src/report/print_system.cpp" line="89"/>
        <source>Er is geen standaardprinter ingesteld.</source>
        <translation>No default printer is set.</translation>
    </message>
    <message>
        <location filename="../src/report/print_system.cpp" line="94"/>
        <source>De printserver is niet bereikbaar.</source>
        <translation>The print server cannot be reached.</translation>
    </message>
    <message>
        <location filename="../src/report/print_system.cpp" line="99"/>
        <source>De printserver antwoordt niet.</source>
        <translation>The print server does not answer.</translation>
    </message>
    <message>
        <location filename="../src/report/print_system.cpp" line="104"/>
        <source>De printer &quot;%1&quot; is gestopt.</source>
        <translation>The printer &quot;%1&quot; is stopped.</translation>
    </message>
    <message>
        <location filename="../src/report/print_system.cpp" line="110"/>
        <source>De printer &quot;%1&quot; neemt geen opdrachten aan.</source>
        <translation>The printer &quot;%1&quot; does not accept jobs.</translation>
    </message>
    <message>
        <location filename="../src/report/print_system.cpp" line="117"/>
        <source>Het afdrukken op de printer &quot;%1&quot; is mislukt (%2).</source>
        <translation>Printing on the printer &quot;%1&quot; failed (%2).</translation>
    </message>
    <message>
        <location filename="../src/report/print_system.cpp" line="210"/>
        <source>Het afdrukken is afgebroken.</source>
        <translation>Printing was cancelled.</translation>
    </message>
</context>
<context>
    <name>PrintedReport</name>
    <message>
        <location filename="../src/report/printed_report.cpp" line="56"/>
        <source>Statistieken van </source>
        <translation>Statistics of </translation>
    </message>
    <message>
        <location filename="../src/report/printed_report.cpp" line="63"/>
        <source>Gemiddelde tijd :  </source>
        <translation>Average time :  </translation>
    </message>
    <message>
        <location filename="../src/report/printed_report.cpp" line="67"/>
        <source>Totaal aantal calls : </source>
        <translation>Total number of calls : </translation>
    </message>
</context>
<context>
    <name>StatsWindow</name>
    <message>
        <location filename="../src/ui/stats_window.cpp" line="15"/>
        <source>Rapport</source>
        <translation>Report</translation>
    </message>
    <message>
        <location filename="../src/ui/stats_window.cpp" line="24"/>
        <source>%1 - %2 :</source>
        <translation>%1 - %2 :</translation>
    </message>
    <message>
        <location filename="../src/ui/stats_window.cpp" line="38"/>
        <source>Calls van %1 tot %2 uur</source>
        <translation>Calls from %1 to %2 o&apos;clock</translation>
    </message>
    <message>
        <location filename="../src/ui/stats_window.cpp" line="48"/>
        <source>Print</source>
        <translation>Print</translation>
    </message>
    <message>
        <location filename="../src/ui/stats_window.cpp" line="49"/>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location filename="../src/ui/stats_window.cpp" line="50"/>
        <source>Rapport afdrukken</source>
        <translation>Print the report</translation>
    </message>
    <message>
        <location filename="../src/ui/stats_window.cpp" line="51"/>
        <source>Venster sluiten</source>
        <translation>Close the window</translation>
    </message>
</context>
<context>
    <name>StatusPicture</name>
    <message>
        <location filename="../src/ui/status_picture.cpp" line="38"/>
        <source>GO</source>
        <translation>GO</translation>
    </message>
    <message>
        <location filename="../src/ui/status_picture.cpp" line="40"/>
        <source>PAUSE</source>
        <translation>PAUSE</translation>
    </message>
    <message>
        <location filename="../src/ui/status_picture.cpp" line="44"/>
        <source>STOP</source>
        <translation>STOP</translation>
    </message>
</context>
</TS>
