// The console's help: the summary that Help prints alone and the long help of each topic,
// fixed texts that players and tools quote as they stand.
#include "engine/console/Console.h"

namespace
{
// One row of long help: a topic's name and the whole text shown for it. Both pointers refer to
// string literals, which last for the whole run, so a row owns nothing and the table needs no
// set-up or clean-up. A text is written as many adjacent literals that the compiler joins into
// one, so the only comma inside a row is the one after the name; a comma between two pieces of a
// text would give the row a third initializer and stop the build.
struct CHelpTopic
{
    // Compared with the requested topic unit for unit, so case and spaces count: "Create" finds
    // its row, "create" does not. Names should be unique, since ConsoleHelpTopic stops at the
    // first match and a second row of the same name would not be reached.
    const char16_t* name;
    // Opens with a one-line description and has no line feed before it or after its end, unlike
    // the summary. It must hold no zero unit, because the copy into a std::u16string stops at the
    // first one.
    const char16_t* text;
};

// The leading line feed puts the header on a line of its own below earlier output. Of the two at
// the end, one closes the header line and the other leaves an empty line before the first row of
// kSummary.
const char16_t kHeader[] =
    u"\nType Help followed by the name of the command to obtain more information about an specific command. \n\n";

// Each row is a command name, a tab and a short description, without a line feed, since
// ConsoleHelpSummary adds it. The commas matter: without the one between the first two rows the
// compiler would join them into a single row with no complaint, and the list would read "Clear the
// screenClose". The rows are not linked to kTopics: a command added here shows in the summary at
// once, but has long help only when it also gets a row there.
const char16_t* const kSummary[] = {
    u"Clear\tClear the screen",
    u"Close\tClose console",
    u"Create\tCreate a new node",
    u"Destroy\tDestroy a node",
    u"History\tDisplay Qor development history",
    u"List\tList child nodes of the active node",
    u"Node\tSet active node",
    u"Property\t Get/Set value for a given property",
    u"Quit\tQuit QOR",
    u"SendEvent\tSend an event",
    u"SendEventTarget\tSend an event with target in the active node",
    u"SendEventTrigger\tSend an event with trigger in the active node",
    u"VectorPushBegin\tAdd one element at the begining of a vector property",
    u"VectorPushEnd\tAdd one element at the end of a vector property",
    u"VectorSize\tResize a vector property",
    u"Toggle\tToggle value ( for boolean properties only )",
    u"Wait\tPause execution",
    u"WaitCondition\tPause execution until some condition is met",
    u"WaitEvent\tPause execution until some event happens",
    u"WaitEventTarget\tPause execution until some event, with target in the active node, happens",
    u"WaitEventTrigger\tPause execution until some event, with trigger in the active node, happens",
    u"Studio\tShows Studio tool controls",
};

// clang-format off
const CHelpTopic kTopics[] = {
    {u"Create",
     u"Create a new node in the node tree hierachy"
     u"\n\nSyntax:\nCreate <Path> <Type>"
     u"\n   Path: Path where the object will be created"
     u"\n   Type: Type for the new node ( i.e Tx, TxRender, File etc. )"
     u"\n\nCreate will create a new node of the type specified which will be added to the node tree hierachy in execution time. \nThe path and the name of the new node should be specified in the first parameter."
     u"\nExample: \"Create /NewNode Tx\"  will create a new node called NewNode of the type Tx"
    },
    {u"Destroy",
     u"Destroy an existing node from the node tree hierachy"
     u"\n\nSyntax:\nDestroy <Path>"
     u"\n   Path: Path of the node to destroy"
     u"\n\nDestroy will destroy any node from the node tree hierachy in execution time. \nThe path of the node should be specified as the first parameter."
     u"\nExample: \"Destroy /NodeName\"  will destroy the node located at /NodeName"
    },
    {u"Node",
     u"Set the active node"
     u"\n\nSyntax:\nNode <NodePath>"
     u"\n   NodePath: Path of the node"
     u"\n\nNode will make active the node located at NodePath. The active node is the node on which the rest of the commands operates. "
     u"\nExample: \"Node /NodeName\"  will make /NodeName active. Any command executed next will perform over this node"
    },
    {u"Property",
     u"Get/Set value for a given property"
     u"\n\nSyntax:\nProperty [PropertyName][[Element]][.Component] [Value]"
     u"\n   PropertyName: Name of the property"
     u"\n   [Element]: Element position ( if property is of type Vector )"
     u"\n   Component: Component name ( if property is of a complex data type )"
     u"\n   Value: New value"
     u"\n\nCommand 'Property' will change the value of any property, from the active node, to the value specified in the third argument.\n If no value is specified 'Property' will display the current value of the property"
     u"\nWhen called without arguments, 'Property' will display all properties of the active node, and its values."
     u"\nExample: \"Property Position[2].x 10\" will change the value of the 'x' component from the second element of the vector 'Position' to 10"
    },
    {u"Wait",
     u"Pause execution a certain amount of time"
     u"\n\nSyntax:\nWait <Seconds>"
     u"\n   Seconds: Number of second the pause will last"
     u"\n\nWait for a certain time to continue executing the rest of commands"
     u"\nExample: \"Wait 10\"  will wait for 10 seconds before continuing executing the next command"
    },
    {u"WaitEvent",
     u"Pause execution until some event has happened"
     u"\n\nSyntax:\nWaitEvent <EventName>"
     u"\n   EventName: Name of the event we are waiting for"
     u"\n\nWait for an event to happen before continuing the execution. Once the event has been sent and recived the next commands could be executed"
     u"\nExample: \"WaitEvent AnimationEnd\"  will wait until 'AnimationEnd' event has been sent somewhere."
    },
    {u"WaitEventTarget",
     u"Pause execution until some event, with Target in the active node, has happened"
     u"\n\nSyntax:\nWaitEventTarget <EventName>"
     u"\n   EventName: Name of the event we are waiting for"
     u"\n\nWait for an event, which should have as Target the active node, to happen before continuing the execution. Once the event has been sent and recived the next commands could be executed"
     u"\nExample: \"WaitEventTarget AnimationEnd\"  will wait until 'AnimationEnd' event has been sent somewhere."
    },
    {u"WaitEventTrigger",
     u"Pause execution until some event, with Trigger in the active node, has happened"
     u"\n\nSyntax:\nWaitEventTrigger <EventName>"
     u"\n   EventName: Name of the event we are waiting for"
     u"\n\nWait for an event, which should have as Trigger the active node, to happen before continuing the execution. Once the event has been sent and recived the next commands could be executed"
    },
    {u"SendEvent",
     u"Send an event"
     u"\n\nSyntax:\nSendEvent <EventName>"
     u"\n   EventName: Name of the event"
     u"\n\nSend an event with the name specified in the first parameter"
     u"\nExample: \"SendEvent AnimationEnd\"  will send an 'AnimationEnd' event."
    },
    {u"SendEventTrigger",
     u"Send an event"
     u"\n\nSyntax:\nSendEventTrigger <EventName>"
     u"\n   EventName: Name of the event"
     u"\n\nSend an event, with Trigger in the active node, with the name specified in the first parameter"
     u"\nExample: \"SendEventTrigger AnimationEnd\"  will send an 'AnimationEnd' event."
    },
    {u"SendEventTarget",
     u"Send an event"
     u"\n\nSyntax:\nSendEventTarget <EventName>"
     u"\n   EventName: Name of the event"
     u"\n\nSend an event, with Target in the active node, with the name specified in the first parameter"
     u"\nExample: \"SendEventTarget AnimationEnd\"  will send an 'AnimationEnd' event."
    },
    {u"Toggle",
     u"Toggle the value of a boolean property"
     u"\n\nSyntax:\nToggle <Property>"
     u"\n   Property: Boolean property we want to toggle"
     u"\n\nToggle alternates between true and false the value of a boolean property of the active node.\nIf the property is set to true, toggle will make it false and vice-versa"
     u"\nExample: \"Toggle Enabled\"  will change the value of the property Enabled. If it was true it will change to false and if false it will change to true"
    },
    {u"Clear",
     u"Clear the screen"
    },
    {u"List",
     u"List all the child nodes of the active node "
     u"\n\nSyntax:\nList [-r]"
     u"\nList will list all child nodes in the tree hierachy from the active node.\nWhen called with parameter '-r' it will perform a recursive search"
    },
    {u"History",
     u"Display QOR Development history"
     u"\nHistory will display Pelmar Real Time 3D Engine (Qor) development history"
    },
    {u"VectorPushEnd",
     u"Add one element at the end of a vector property"
     u"\n\nSyntax:\nVectorPushEnd <Property> <Value>"
     u"\n   Property: Vector property"
     u"\n   Value: Value will be added"
     u"\n\nVectorPushEnd will add one new element at the end of a vector property."
     u"\nExample: \"nVectorPushEnd Position 100,100,100\"  Vector 'Position' will be resized to store a new value ( 100,100,100 ) wich will be added at the end of the vector"
    },
    {u"VectorPushBegin",
     u"Add one element at the begining of a vector property"
     u"\n\nSyntax:\nVectorPushBegin <Property> <Value>"
     u"\n   Property: Vector property"
     u"\n   Value: Value will be added"
     u"\n\nVectorPushBegin will add one new element at the begining of a vector property."
     u"\nExample: \"nVectorPushBegin Position 100,100,100\"  Vector 'Position' will be resized to store a new value ( 100,100,100 ) wich will be added at the begining of the vector"
    },
    {u"VectorSize",
     u"Resize a vector property"
     u"\n\nSyntax:\nResize <Property> <Value>"
     u"\n   Property: Vector property we want to resize"
     u"\n   Value: New size of the vector"
     u"\n\nSize will change the size of a vector property to the value specified by the second parameter.\nIf no value specified Size will display the size of the vector property"
     u"\nExample: \"Size Position 100\"  the vector property 'Position' of the active node will be resized to 100 elements"
    },
    {u"Quit",
     u"Quit Qor"
     u"\nEnd Pelmar Real-Time 3D Engine (Qor) execution"
    },
    {u"Close",
     u"Close console"
     u"\nQuit console."
    },
};

// The long text of the Studio topic, picked by name in ConsoleHelpTopic rather than through
// kTopics. It is one literal: the pieces have no commas between them, and each but the last ends
// with its own line feed, so a line added at the end must first give the present last line one.
// Three more spaces mark each level, as in Camera (3), its Right Mouse Button line (6) and the Alt
// variant below that (9).
const char16_t kStudio[] =
    u"\nQor Controls\n"
    u"   -F1/F2: Open / close Qor's command console\n"
    u"   -F11: Set / unset the test message on console background\n"
    u"   -F7: CPU stats: cycle through Hidden / Shown / Paused\n"
    u"   -Middle Mouse Button (click Scroll Wheel): Cycle fullScreen / windowed\n"
    u"\n"
    u"\n"
    u"Console Controls\n"
    u"   -Cursor Left, Cursor Right: move writing cursor left or right\n"
    u"   -Cursor Up, Cursor Down: cycle backwards / forwards through the history of commands\n"
    u"   -Previous Page / Next Page: scroll upwards / downwards the console text\n"
    u"   -Tab: Autocomplete node path\n"
    u"\n"
    u"\n"
    u"Studio Controls\n"
    u"   *Layers\n"
    u"      -F10: cycle through the layers of the edited window\n"
    u"      -F9: cycle through the cameras of the edited layer\n"
    u"   *Camera\n"
    u"      -Right Mouse Button + mouse movement: rotate the camera\n"
    u"         -Alt + Right Mouse Button: orbit around the selected node\n"
    u"         -Shift + Right Mouse Button: rotate slowly\n"
    u"      -W, A, S, D: move the camera forwards, left, backwards and right\n"
    u"      -Alt + W, A, S, D: move the camera up, left, down and right\n"
    u"      -Mouse Wheel: move the camera forwards / backwards\n"
    u"         -Alt + Mouse Wheel: move the camera up / down\n"
    u"         -Shift + Mouse Wheel: move slowly\n"
    u"      -KeyPad +: increase the camera speed\n"
    u"      -KeyPad -: decrease the camera speed\n"
    u"   *Selection\n"
    u"      -Left Mouse Button: select the node under the pointer\n"
    u"      -Ctrl + Left Mouse Button: add the node under the pointer to the selection\n"
    u"      -Left Mouse Button drag: select the nodes inside the rectangle\n"
    u"      -Ctrl + Left Mouse Button drag: add the nodes inside the rectangle to the selection\n"
    u"   *Fit On Screen\n"
    u"      -Ctrl + F: fit the selected nodes on screen\n"
    u"      -Ctrl + A: fit every node on screen\n"
    u"   *Edition\n"
    u"      -Ctrl + S: save the edited file\n"
    u"      -T or 1: move the selected nodes\n"
    u"      -R or 2: rotate the selected nodes\n"
    u"      -E or 3: scale the selected nodes\n"
    u"      -P: set the parent of the selected nodes\n"
    u"      -Ctrl + C: copy the selected nodes\n"
    u"      -Ctrl + X: cut the selected nodes\n"
    u"      -Ctrl + V: paste the copied nodes\n"
    u"      -Ctrl + Z: undo\n"
    u"      -Ctrl + Y: redo\n"
    u"      -Delete: destroy the selected nodes\n"
    u"   *State\n"
    u"      -KeyPad1: enable the selected node\n"
    u"      -KeyPad2: pause the selected node\n"
    u"      -KeyPad3: disable the selected node\n"
    u"   *GUI\n"
    u"      -Drag a node: move it in the node tree\n"
    u"      -Alt + drag a node: make a reference to it\n"
    u"      -Shift + drag a node: make a copy of it\n"
    u"      -Drag a property title: make a link to the property\n"
    u"      -Alt + drag a property title: make a link with the property path\n"
    u"      -Shift + drag a property title: copy the property value\n"
    u"   *Drag files to editor window:\n"
    u"      -qor: create a Group:File node\n"
    u"      -png, tga, dds, jpg: create a Texture2:File node\n"
    u"      -fbx: create a FBX:Mesh node\n"
    u"      -wav: create a Sound:File node\n"
    u"      -fnt: create a Font2:File node\n"
    u"      -loc: load the language file\n"
    u"      -avi, mp4: create a movie node\n"
    u"   *Miscelaneous\n"
    u"      -F8: show / hide the statistics window\n"
    u"      -Ctrl + N: show / hide the node tree window\n"
    u"      -Ctrl + M: show / hide the property window\n"
    u"      -Ctrl + B: show / hide the browser window\n"
    u"      -Ctrl + O: show / hide the output window";
// clang-format on
} // namespace

// Builds the text anew on each call and returns a string the caller may change freely. The line
// breaks are inside that one string, so it can be handed on as a single token. It depends on fixed
// tables alone and has no lookup that could miss, which is why it needs no failure result as
// ConsoleHelpTopic does.
std::u16string ConsoleHelpSummary()
{
    // Copies the header into a string that can grow; kHeader itself stays as it is for the next
    // call.
    std::u16string text = kHeader;
    // The loop takes its length from the array, so adding or removing a row needs no count changed
    // elsewhere. Rows come out in array order, which is not strictly alphabetical: Toggle follows
    // VectorSize, and Studio is last.
    for (const char16_t* row : kSummary)
    {
        // A row is a plain pointer, so the append runs up to the literal's terminating zero; a
        // null row would break it.
        text += row;
        // The last row gets its line feed too, so the summary ends with one. The 22 rows add 22
        // line feeds to the header's three, 25 in all.
        text += u'\n';
    }
    return text;
}

// Searches in two stages, first the rows of kTopics and then the single name Studio, and writes to
// text only on a match. On false, text keeps what it held before, so a caller must go by the
// result and not by whether text is empty. Names are matched whole, with no trimming or prefixes,
// and an empty topic finds nothing. A command can be in the summary and still give false here, as
// WaitCondition does.
bool ConsoleHelpTopic(const std::u16string& topic, std::u16string& text)
{
    // For "Wait" the first four rows (Create, Destroy, Node, Property) fail and the fifth matches;
    // the three later names that begin with the same letters do not interfere, because the whole
    // strings are compared.
    for (const CHelpTopic& entry : kTopics)
        if (topic == entry.name)
        {
            // The assignment copies the literal and drops what the string held, so a caller can
            // reuse one string for several lookups.
            text = entry.text;
            return true;
        }
    // Reached only when no row matched, so a row named Studio in kTopics would take precedence
    // over this text.
    if (topic == u"Studio")
    {
        text = kStudio;
        return true;
    }
    // An unknown name is reported through the result alone; nothing is logged here, so telling the
    // user is up to the caller.
    return false;
}
