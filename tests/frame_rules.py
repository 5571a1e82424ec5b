# What fdquiz's page and platform tests both know of the frame shown
# after an answer.

# The rules that the frame's own sentence ("  # ...", fdstep's) says of
# the step, and that fdquiz does not say again after the frame.
SAID_BY_THE_FRAME = (
    "Every open makes a new open file description, which no other descriptor shares.",
    "dup and dup2 make a descriptor that shares the open file description of the one they copy; "
    "every open makes a new one.",
    "close takes one descriptor away; its open file description stays as long as another "
    "descriptor refers to it.",
    "The position belongs to the open file description, and the step moved it.",
    "The position belongs to the open file description: the step moved it for every descriptor "
    "that shares that description, this one too.",
)
