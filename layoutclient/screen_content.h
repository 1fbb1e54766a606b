#pragma once
// The content database as the layouts see it: only while a screen frame window with a screen
// handler exists, since the content conditions and functions describe what a screen shows.
class ContentDatabase;

// True while the launcher has a screen frame window with a handler.
bool HasScreenHandler();
// The loaded content database while a screen handler exists, else null.
ContentDatabase* GetScreenContentDatabase();
