package velmo.emulator;

import jdk.internal.org.objectweb.asm.MethodVisitor;
import jdk.internal.org.objectweb.asm.Opcodes;

/**
 * Replaces each call of owner.name in a method by a static call of velmo/emulator/{target}.{targetName}
 * that takes the receiver as its first argument; counts the calls it replaced.
 */
final class RedirectedCall extends MethodVisitor {
    private final String owner;
    private final String name;
    private final String target;
    private final String targetName;
    private final String targetDescriptor;
    int replaced;

    RedirectedCall(MethodVisitor method, String owner, String name, String target, String targetName, String targetDescriptor) {
        super(Opcodes.ASM8, method);
        this.owner = owner;
        this.name = name;
        this.target = target;
        this.targetName = targetName;
        this.targetDescriptor = targetDescriptor;
    }

    @Override
    public void visitMethodInsn(int opcode, String callOwner, String callName, String descriptor, boolean isInterface) {
        if (opcode != Opcodes.INVOKESTATIC && callOwner.equals(owner) && callName.equals(name)) {
            replaced++;
            super.visitMethodInsn(Opcodes.INVOKESTATIC, "velmo/emulator/" + target, targetName, targetDescriptor, false);
            return;
        }
        super.visitMethodInsn(opcode, callOwner, callName, descriptor, isInterface);
    }
}
